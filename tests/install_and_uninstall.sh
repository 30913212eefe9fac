#!/usr/bin/env bash
# tools/install.sh into a temporary prefix, checked file by file, the desktop
# entry checked with desktop-file-validate, then --uninstall, which must leave
# exactly what was there before.
# Usage: install_and_uninstall.sh SOURCE_FOLDER BUILD_FOLDER
set -euo pipefail
source=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
# An install writes the build folder's manifest: runs of the suite on one build take turns.
exec 9>>"$build/install_and_uninstall.lock"
flock 9
fail() { echo "FAIL: $*" >&2; exit 1; }

# A home of the test's own, so that the autostart entry lands there.
export HOME="$work/home"
unset XDG_CONFIG_HOME
mkdir -p "$HOME"
prefix="$work/prefix"
# Something of the user's that was there before must stay.
mkdir -p "$prefix/bin" "$HOME/.config"
echo "mine" >"$prefix/bin/other-program"
listing() { (cd "$work" && find ./home ./prefix -mindepth 1 | LC_ALL=C sort); }
before=$(listing)

"$source/tools/install.sh" --build "$build" --prefix "$prefix" --autostart >"$work/install.log" ||
  fail "install.sh failed: $(cat "$work/install.log")"

expected="./home/.config/autostart
./home/.config/autostart/borvane-gw.desktop
./prefix/bin/borvane_gw
./prefix/share
./prefix/share/applications
./prefix/share/applications/borvane-gw.desktop
./prefix/share/borvane-gw
./prefix/share/borvane-gw/installed-files
./prefix/share/doc
./prefix/share/doc/borvane-gw
./prefix/share/doc/borvane-gw/help.html
./prefix/share/icons
./prefix/share/icons/hicolor"
for size in 16 22 32 48 64 128 256; do
  expected+="
./prefix/share/icons/hicolor/${size}x${size}
./prefix/share/icons/hicolor/${size}x${size}/apps
./prefix/share/icons/hicolor/${size}x${size}/apps/borvane-gw.png"
done
expected+="
./prefix/share/icons/hicolor/scalable
./prefix/share/icons/hicolor/scalable/apps
./prefix/share/icons/hicolor/scalable/apps/borvane-gw.svg
./prefix/share/systemd
./prefix/share/systemd/user
./prefix/share/systemd/user/borvane-gw.service"
added=$(comm -13 <(echo "$before") <(listing))
[ "$added" = "$(echo "$expected" | LC_ALL=C sort)" ] ||
  fail "installed files differ:"$'\n'"$(diff <(echo "$expected" | LC_ALL=C sort) <(echo "$added"))"

# Each file is what it should be.
cmp -s "$build/borvane_gw" "$prefix/bin/borvane_gw" || fail "the program is not the built one"
[ -x "$prefix/bin/borvane_gw" ] || fail "the program is not executable"
cmp -s "$source/docs/help.html" "$prefix/share/doc/borvane-gw/help.html" || fail "the help page differs"
for size in 16 22 32 48 64 128 256; do
  cmp -s "$source/desktop/icons/borvane-gw-$size.png" "$prefix/share/icons/hicolor/${size}x${size}/apps/borvane-gw.png" ||
    fail "the $size px icon differs"
done
cmp -s "$source/desktop/icons/borvane-gw.svg" "$prefix/share/icons/hicolor/scalable/apps/borvane-gw.svg" ||
  fail "the scalable icon differs"
entry="$prefix/share/applications/borvane-gw.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate refuses the entry"
grep -qx "Exec=$prefix/bin/borvane_gw" "$entry" || fail "the entry does not start the installed program"
grep -qx "Icon=borvane-gw" "$entry" || fail "the entry does not name the icon"
cmp -s "$entry" "$HOME/.config/autostart/borvane-gw.desktop" || fail "the autostart entry differs from the menu entry"
unit="$prefix/share/systemd/user/borvane-gw.service"
grep -qx "ExecStart=\"$prefix/bin/borvane_gw\"" "$unit" || fail "the unit does not start the installed program"
grep -qx "Environment=QT_QPA_PLATFORM=offscreen" "$unit" || fail "the unit does not use the offscreen platform"

# Installing again replaces the first install and keeps the record exact.
"$source/tools/install.sh" --build "$build" --prefix "$prefix" >"$work/install.log" ||
  fail "a second install failed: $(cat "$work/install.log")"
[ ! -e "$HOME/.config/autostart/borvane-gw.desktop" ] || fail "a second install without --autostart kept the autostart entry"

"$source/tools/install.sh" --prefix "$prefix" --uninstall >"$work/uninstall.log" ||
  fail "uninstall failed: $(cat "$work/uninstall.log")"
[ "$(listing)" = "$before" ] || fail "uninstall left a difference:"$'\n'"$(diff <(echo "$before") <(listing))"
[ "$(cat "$prefix/bin/other-program")" = "mine" ] || fail "uninstall touched a file it did not put there"

# Nothing to remove is an error, and changes nothing.
if "$source/tools/install.sh" --prefix "$prefix" --uninstall 2>/dev/null; then fail "a second uninstall succeeded"; fi
[ "$(listing)" = "$before" ] || fail "a second uninstall changed something"
echo "PASS: install.sh into a prefix, file by file, and --uninstall"
