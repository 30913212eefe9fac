#!/usr/bin/env bash
# The package that debian_package.sh left, unpacked into a scratch root (the
# machine is not changed) that a private mount namespace shows under /opt, a
# system folder as /usr is. The installed program, started by root, writes
# nothing beside itself and does not read the settings file an earlier start
# left there, which it names once on standard error; on Qt's offscreen platform
# as the systemd unit runs it, it takes a second start's command and runs it; on a
# virtual display of its own it shows its fixed window, which asks the window
# manager for no maximise button, and its Help link opens the installed help
# page. A stand-in xdg-open first on PATH records what it was asked to open.
# Usage: installed_package.sh PACKAGE_FOLDER
set -euo pipefail
# Root in a namespace of its own: the bind mount below is seen by this script alone.
if [ -z "${INSTALLED_PACKAGE_NAMESPACE:-}" ]; then
  map=()
  [ "$(id -u)" -eq 0 ] || map=(--map-root-user)
  exec env INSTALLED_PACKAGE_NAMESPACE=1 unshare --mount --propagation private "${map[@]}" "$0" "$@"
fi
packages=("$1"/borvane-gw_*.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || { echo "FAIL: no single package in $1" >&2; exit 1; }
work=$(mktemp -d)
xvfb_pid=
gw_pid=
stop() {
  local pid
  for pid in "$gw_pid" "$xvfb_pid"; do
    [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  done
  rm -rf -- "$work"
}
trap stop EXIT
# shellcheck source=support/virtualdisplay.sh
source "$(dirname "$0")/support/virtualdisplay.sh"

dpkg-deb -x "${packages[0]}" "$work/root"
mount -t tmpfs tmpfs /opt
mkdir /opt/borvane-gw
mount --bind "$work/root" /opt/borvane-gw
root=/opt/borvane-gw
# The home of the user database, where copies meet, is the test's too.
mkdir "$work/root-home"
mount --bind "$work/root-home" "$(getent passwd 0 | cut -d: -f6)"
program="$root/usr/bin/borvane_gw"
# What an earlier start as root left beside the program.
printf '[User]\nWebServerPort=9999\n' >"$root/usr/bin/borvane_gw.ini"
beside=$(ls -A "$root/usr/bin")
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_STATE_HOME="$work/home/.local/state"
mkdir -p "$HOME" "$work/bin"
record="$work/xdg-open.record"
printf '#!/bin/sh\n{ printf "<%%s>" "$@"; echo; } >>"%s"\n' "$record" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"
recorded() { [ "$(cat "$record" 2>/dev/null)" = "$1" ]; }

# Offscreen, as the unit starts it: the first start writes its settings; a second start hands its
# command over and ends.
QT_QPA_PLATFORM=offscreen "$program" --service >"$work/gw.out" 2>"$work/gw.err" &
gw_pid=$!
settings="$XDG_CONFIG_HOME/borvane-gw/borvane_gw.ini"
wait_for "the installed program did not start offscreen" test -s "$settings"
[ "$(cat "$settings")" = $'[User]\nWebServerPort=8080' ] || fail "the settings beside the program were read: $(cat "$settings")"
QT_QPA_PLATFORM=offscreen "$program" 'cmd:run:handed-over' || fail "the second start ended with $?"
wait_for "the running copy did not run the handed-over command" recorded "<handed-over>"
kill -0 "$gw_pid" || fail "the first copy ended"
# A second start as the unit's ends with 2, which systemd reports and does not restart.
code=0
QT_QPA_PLATFORM=offscreen "$program" --service 2>"$work/service.err" || code=$?
[ "$code" -eq 2 ] && grep -q "^borvane_gw: the gateway runs already, as process $gw_pid " "$work/service.err" ||
  fail "a second start with --service ended with $code: $(cat "$work/service.err")"
kill "$gw_pid"
wait "$gw_pid" || true
gw_pid=
# Offscreen its log goes to standard error: the user learns, once, why the file beside it counts for nothing.
ignored="Ignored $root/usr/bin/borvane_gw.ini: an installed program reads its settings from $settings"
[ "$(grep -cF -- "$ignored" "$work/gw.err" || true)" -eq 1 ] ||
  fail "not said once that the settings beside the program were ignored: $(cat "$work/gw.err")"
rm -f -- "$record"

start_virtual_display
QT_QPA_PLATFORM=xcb "$program" >"$work/gw.log" 2>&1 &
gw_pid=$!
window() { xdotool search --onlyvisible --name "^Borvane Gateway\$" 2>/dev/null | head -n1; }
window_shown() { [ -n "$(window)" ]; }
wait_for "the installed program showed no window" window_shown
id=$(window)

# Motif hints: functions and decorations given, neither holding maximise (0x10, 0x40) nor "all" (0x1).
read -r flags functions decorations _ < <(xprop -id "$id" _MOTIF_WM_HINTS | sed 's/.*= //; s/,//g')
((flags & 0x3)) && ! ((functions & 0x11)) && ! ((decorations & 0x41)) ||
  fail "the window asks for a maximise button: $(xprop -id "$id" _MOTIF_WM_HINTS)"
hints=$(xprop -id "$id" WM_NORMAL_HINTS)
minimum=$(sed -n 's/.*minimum size: //p' <<<"$hints")
[ -n "$minimum" ] && [ "$minimum" = "$(sed -n 's/.*maximum size: //p' <<<"$hints")" ] ||
  fail "the window is not fixed in size: $hints"

# The Help link is the window's blue text (once the window is drawn): click its middle.
help_link() {
  import -window "$id" "$work/window.png" &&
    read -r width height x y < <(convert "$work/window.png" -fuzz 25% -fill black +opaque blue -fill white \
      -opaque blue -trim -format '%w %h %X %Y\n' info: | tr -d '+') &&
    [ "$width" -gt 10 ] && [ "$width" -lt 100 ]
}
wait_for "no help link in the window" help_link
xdotool mousemove --window "$id" $((x + width / 2)) $((y + height / 2)) click 1
wait_for "the help link opened '$(cat "$record" 2>/dev/null)'" recorded "<$root/usr/share/doc/borvane-gw/help.html>"
[ "$(ls -A "$root/usr/bin")" = "$beside" ] && [ "$(cat "$root/usr/bin/borvane_gw.ini")" = $'[User]\nWebServerPort=9999' ] ||
  fail "the installed program wrote beside itself: $(ls -A "$root/usr/bin")"
echo "PASS: the installed program writes nothing beside itself, runs offscreen, takes a hand-over, shows its window and opens its help page"
