#!/usr/bin/env bash
# The real program on a virtual display (Xvfb) with a real tray host (trayer):
# the icon docks in a tray host that starts after the program, a click on it
# hides and shows the window, a tray host that is killed and started again gets
# the icon back, and Exit from the
# tray menu while the window is hidden ends the program with exit code 0.
# Then a second copy, connected to a board on a pseudo-terminal, shows the
# board's line, markup and all, as the icon's tooltip when the pointer rests on
# it. The window's class names the desktop entry. Screenshots of the window, the tray and the tooltip go to the output folder.
# Usage: tray_on_virtual_display.sh PROGRAM OUTPUT_FOLDER
set -euo pipefail
program=$1
out=$2
mkdir -p "$out"
work=$(mktemp -d)
xvfb_pid=
tray_pid=
gw_pid=
board_pid=

stop() {
  local pid
  for pid in "$gw_pid" "$board_pid" "$tray_pid" "$xvfb_pid"; do
    [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  done
  rm -rf -- "$work"
}
trap stop EXIT
# shellcheck source=support/virtualdisplay.sh
source "$(dirname "$0")/support/virtualdisplay.sh"

start_virtual_display
export QT_QPA_PLATFORM=xcb
unset DBUS_SESSION_BUS_ADDRESS # the XEmbed tray, not a D-Bus host of the session

start_tray() {
  trayer --edge top --align right --widthtype pixel --width 96 --height 26 >"$work/trayer.log" 2>&1 &
  tray_pid=$!
}
panel() { xwininfo -root -tree | awk '/"panel": \("panel" "trayer"\)/ { print $1; exit }'; }
has_panel() { [ -n "$(panel)" ]; }
has_no_panel() { [ -z "$(panel)" ]; }
icon() {
  local p
  p=$(panel)
  [ -n "$p" ] && xwininfo -tree -id "$p" | awk '/"borvane-gw": \("borvane_gw"/ { print $1; exit }'
}
has_icon() { [ -n "$(icon)" ]; }
window() { xdotool search --name '^Borvane Gateway$' 2>/dev/null | head -n1; }
has_window() { [ -n "$(window)" ]; }
window_shown() { xwininfo -id "$(window)" | grep -q 'Map State: IsViewable'; }
window_hidden() { ! window_shown; }
# Clicks at one of two places on the icon: clicks far enough apart are never taken
# for a double click, however quickly they follow each other.
click_spot=4
click_icon() {
  click_spot=$((22 - click_spot))
  xdotool mousemove --window "$(icon)" "$click_spot" "$click_spot" click "$1"
}
# Written aside and renamed, so that a second run of the suite at the same time never mixes its shots in.
shot() { import -window root "$out/.$$.$1" && mv -f -- "$out/.$$.$1" "$out/$1"; }

# A copy of its own, so that its settings file is the test's. It starts before
# any tray host, as on a desktop whose panel comes up late.
cp -- "$program" "$work/borvane_gw"
"$work/borvane_gw" >"$work/gw.log" 2>&1 &
gw_pid=$!
wait_for "the window appears" has_window
wait_for "the window is shown" window_shown
# A desktop finds the window's entry by its class: the desktop entry's name.
class=$(xprop -id "$(window)" WM_CLASS)
[ "$class" = 'WM_CLASS(STRING) = "borvane_gw", "borvane-gw"' ] || fail "the window's class is not the entry's: $class"
start_tray
wait_for "the tray host shows its panel" has_panel
wait_for "the icon docks in a tray host that started later" has_icon
shot tray-and-window.png

click_icon 1
wait_for "a click on the icon hides the window" window_hidden
click_icon 1
wait_for "a second click shows the window again" window_shown

kill "$tray_pid"
wait "$tray_pid" 2>/dev/null || true
wait_for "the tray host is gone" has_no_panel
start_tray
wait_for "the restarted tray host shows its panel" has_panel
wait_for "the icon docks in the restarted tray" has_icon
shot tray-after-restart.png
click_icon 1
wait_for "a click on the icon in the restarted tray hides the window" window_hidden

# The menu opens at the right button's press; Exit is the second of its two items.
before=$(xdotool search --onlyvisible --classname borvane_gw 2>/dev/null | sort)
click_icon 3
menu_window() {
  comm -13 <(echo "$before") <(xdotool search --onlyvisible --classname borvane_gw 2>/dev/null | sort) | head -n1
}
has_menu() { [ -n "$(menu_window)" ]; }
wait_for "the tray menu opens" has_menu
menu=$(menu_window)
shot tray-menu.png
eval "$(xdotool getwindowgeometry --shell "$menu")"
xdotool mousemove --window "$menu" $((WIDTH / 2)) $((HEIGHT * 3 / 4)) click 1
program_ended() { ! kill -0 "$gw_pid" 2>/dev/null; }
wait_for "Exit from the tray menu ends the program" program_ended
status=0
wait "$gw_pid" || status=$?
gw_pid=
[ "$status" -eq 0 ] || fail "the program ended with exit code $status"
wait_for "the icon leaves the tray" test -z "$(icon)"

# The tooltip: a line from the board with markup in it shows as the text it is.
mkdir -p "$work/devices" "$work/second"
line='<b>bold</b> &lt;x&gt; <img src="x.png"> T=21'
python3 "$(dirname "$0")/pty_board.py" "$work/devices/ttyACM0" "$work/go" "$line" &
board_pid=$!
wait_for "the board's device appears" test -e "$work/devices/ttyACM0"
cp -- "$program" "$work/second/borvane_gw"
# Entry 1 opens ttyACM0; connecting at start hides the window in the tray.
printf '[User]\nPort=0\nAutoStart=1\nLogFile=1\n' >"$work/second/borvane_gw.ini"
BORVANE_GW_DEVICE_DIR="$work/devices" "$work/second/borvane_gw" >"$work/gw.log" 2>&1 &
gw_pid=$!
wait_for "the second copy docks its icon" has_icon
holds_board() { [ "$(readlink "/proc/$gw_pid/fd/"* 2>/dev/null | grep -c "^$(readlink "$work/devices/ttyACM0")$")" -gt 0 ]; }
wait_for "the automatic connect opens the board" holds_board
wait_for "the automatic connect hides the window in the tray" window_hidden
touch "$work/go"
logged() { grep -qF "$line" "$work/second/borvane_gw.log" 2>/dev/null; }
wait_for "the line from the board arrives" logged
icon_id=$(icon)
tip_shown() { xdotool search --onlyvisible --classname borvane_gw 2>/dev/null | grep -qvx "$((icon_id))"; }
# The tooltip comes once the pointer rests on the icon; the pointer goes there once.
xdotool mousemove --window "$icon_id" 11 11
wait_for "the tooltip shows" tip_shown
shot tray-tooltip.png
echo "PASS: tray icon, clicks, tray host restart, Exit and tooltip on a virtual display; screenshots in $out"
