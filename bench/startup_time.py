#!/usr/bin/env python3
"""Time from process start to the main window shown on a virtual display.

Starts its own Xvfb, watches the root window's map events with xev, and starts
the program (a copy in a temporary folder, so each run is a first start) several
times. Prints each run and the median in milliseconds.

usage: bench/startup_time.py [path/to/borvane_gw] [runs]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

program = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/borvane_gw")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
display = ":93"

xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
env = dict(os.environ, DISPLAY=display)
env.pop("QT_QPA_PLATFORM", None)
try:
    for _ in range(100):
        if subprocess.run(["xdpyinfo"], env=env, capture_output=True).returncode == 0:
            break
        time.sleep(0.05)
    times = []
    for run in range(runs):
        folder = tempfile.mkdtemp()
        copy = os.path.join(folder, "borvane_gw")
        shutil.copy(program, copy)
        xev = subprocess.Popen(["xev", "-root", "-event", "substructure"], env=env,
                               stdout=subprocess.PIPE, text=True, bufsize=1)
        time.sleep(0.3)  # let xev select its events before the clock starts
        start = time.monotonic()
        gateway = subprocess.Popen([copy], env=env, cwd=folder,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for line in xev.stdout:
            if line.startswith("MapNotify"):
                break
        elapsed = (time.monotonic() - start) * 1000
        times.append(elapsed)
        print(f"run {run + 1}: {elapsed:.0f} ms")
        gateway.kill()
        gateway.wait()
        xev.kill()
        xev.wait()
        shutil.rmtree(folder)
    print(f"median time to window shown: {statistics.median(times):.0f} ms over {runs} runs")
finally:
    xvfb.kill()
