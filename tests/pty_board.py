#!/usr/bin/env python3
"""A board on a pseudo-terminal for the shell tests: its device appears as DEVICE
(a symbolic link to the terminal), and once the file GO exists it sends LINE
ended by a carriage return, then stays until it is ended.

Usage: pty_board.py DEVICE GO LINE
"""
import os
import pty
import sys
import time
import tty

device, go, line = sys.argv[1], sys.argv[2], sys.argv[3].encode()
master, slave = pty.openpty()
tty.setraw(slave)  # every byte passes unchanged, nothing is echoed
os.symlink(os.ttyname(slave), device)
# Polled: the shell test has no other way to tell it.
while not os.path.exists(go):
    time.sleep(0.05)
os.write(master, line + b"\r")
while True:
    time.sleep(60)
