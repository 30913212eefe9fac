# Sourced by the scripts that run the real program on a virtual display. The
# script sets work (its temporary folder) before it calls any of these.

fail() {
  echo "FAIL: $*" >&2
  echo "--- program output" >&2
  cat "$work/gw.log" >&2 2>/dev/null || true
  exit 1
}

# Runs the check until it succeeds, for at most a minute: on a busy machine a check
# and the X tools it runs can take seconds.
wait_for() {
  local what=$1
  shift
  local deadline=$((SECONDS + 60))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$what"
    sleep 0.1
  done
}

# Starts Xvfb on a display it picks itself and names on file descriptor 3, sets
# DISPLAY to it and xvfb_pid to the server's process.
start_virtual_display() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  wait_for "the virtual display did not start" test -s "$work/display"
  export DISPLAY=":$(head -n1 "$work/display")"
}
