#!/usr/bin/env bash
# Where copies of an unprivileged user (nobody) meet: no other user can take it.
# In a private mount namespace nobody gets a home of its own (the user database
# is a copy bind-mounted over /etc/passwd) and /tmp is the test's. The folder
# that another user could make before, /tmp/borvane-gw-<uid>, is made by root
# first and stops nothing; a start from an empty environment and one from a
# session's find each other; a meeting folder open to others, and a user without
# a home or runtime folder, each give one line and code 1.
# Usage: meeting_place.sh PROGRAM
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "SKIP: only root can act as another user"; exit 77; }
if [ -z "${MEETING_PLACE_NAMESPACE:-}" ]; then
  exec env MEETING_PLACE_NAMESPACE=1 unshare --mount --propagation private "$0" "$@"
fi
# Taken before /tmp becomes the test's: the project and its build may live there.
# shellcheck source=support/virtualdisplay.sh
source "$(dirname "$0")/support/virtualdisplay.sh"
exec 3<"$1"
mount -t tmpfs -o mode=1777 tmpfs /tmp
work=$(mktemp -d)
chmod 755 "$work"
gw_pid=
stop() { [ -z "$gw_pid" ] || kill "$gw_pid" 2>/dev/null || true; }
trap stop EXIT

uid=$(id -u nobody)
home="$work/home"
mkdir -p "$home" "$work/gw" "$work/bin"
cat <&3 >"$work/gw/borvane_gw"
exec 3<&-
chmod 755 "$work/gw/borvane_gw"
record="$work/xdg-open.record"
printf '#!/bin/sh\n{ printf "<%%s>" "$@"; echo; } >>"%s"\n' "$record" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
touch "$record" "$work/gw.log"
chown nobody:nogroup "$home" "$work/gw" "$record" "$work/gw.log"
chmod 700 "$home"
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups env -i PATH="$work/bin:/usr/bin:/bin" "$@"; }
recorded() { [ "$(cat "$record")" = "$1" ]; }
# Exactly one line on standard error, which holds the text, and code 1.
ends_with_line() {
  local said code=0
  said=$(as_nobody QT_QPA_PLATFORM=offscreen timeout 60 "$work/gw/borvane_gw" 2>&1 >/dev/null) || code=$?
  [ "$code" -eq 1 ] && [ "$(wc -l <<<"$said")" -eq 1 ] && [[ "$said" == *"$1"* ]] ||
    fail "code $code and '$said' in place of one line with '$1'"
}

# Nobody as the user database has it: no home of its own, no runtime folder.
ends_with_line "this user ($uid) has no home folder of its own (/nonexistent) and no /run/user/$uid"

sed "s#^nobody:\([^:]*:[^:]*:[^:]*:[^:]*\):[^:]*:#nobody:\1:$home:#" /etc/passwd >"$work/passwd"
mount --bind "$work/passwd" /etc/passwd
[ "$(getent passwd nobody | cut -d: -f6)" = "$home" ] || fail "nobody has no home of its own"
mkdir -m700 "/tmp/borvane-gw-$uid"

# From an empty environment, as cron and env -i start it: the first start, which listens.
# Not through the function: the process is the program itself, for kill.
setpriv --reuid=nobody --regid=nogroup --clear-groups env -i QT_QPA_PLATFORM=offscreen PATH="$work/bin:/usr/bin:/bin" \
  "$work/gw/borvane_gw" >"$work/gw.log" 2>&1 &
gw_pid=$!
folder="$home/.cache/borvane-gw/$(hostname)"
listening() { [ -n "$(find "$folder" -maxdepth 1 -type s 2>/dev/null)" ]; }
wait_for "the first start does not listen in $folder" listening
# From a session of its own: another runtime folder, temporary folder and HOME.
mkdir -m700 "$work/session"
chown nobody:nogroup "$work/session"
as_nobody HOME="$work/session" XDG_RUNTIME_DIR="$work/session" TMPDIR="$work/session" QT_QPA_PLATFORM=offscreen \
  "$work/gw/borvane_gw" cmd:run:handed-over || fail "the second start ended with $?"
wait_for "the running copy did not run the handed-over command" recorded "<handed-over>"
kill -0 "$gw_pid" || fail "the first copy ended"
kill "$gw_pid"
wait "$gw_pid" || fail "the first copy ended with $? on SIGTERM"
gw_pid=
[ -z "$(find "$folder" -mindepth 1)" ] || fail "the copy left $(ls -A "$folder") behind"

chmod 755 "$folder"
ends_with_line "$folder is open to other users (mode 0755); copies of the program cannot meet there"
echo "PASS: copies of an unprivileged user meet in its home, whatever another user made in /tmp or their environment"
