#!/bin/sh
# Runs the test as the unprivileged user nobody when started as root (as CI is), since root opens
# every file whatever its mode; another user runs it as it is.
if [ "$(id -u)" -eq 0 ]; then
  exec setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
fi
exec "$@"
