#!/usr/bin/env bash
# tools/install.sh into a temporary prefix, checked file by file, the desktop
# entry checked with desktop-file-validate, then --uninstall, which must leave
# exactly what was there before. Files of the user's on installed paths, and
# installed files changed since, stay; a dangling link on one is replaced, never
# written through; the caller's DESTDIR moves nothing; no manifest is left in the
# build folder; without sudo, a prefix that is not the user's is refused clearly. Prefixes with characters that the
# desktop entry and the systemd unit escape give entries that name the program.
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
# A run as root leaves nothing of root's in a user's build to stop the user's own install.
[ ! -e "$build/install_manifest.txt" ] || fail "the install left the install manifest in the build folder"
grep -qxF "  autostart  $HOME/.config/autostart/borvane-gw.desktop" "$work/install.log" ||
  fail "the install did not list the autostart entry:"$'\n'"$(cat "$work/install.log")"
grep -qF "Note: $prefix/bin is not on your PATH" "$work/install.log" ||
  fail "the install did not say that its folder is not on PATH:"$'\n'"$(cat "$work/install.log")"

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
./prefix/share/man
./prefix/share/man/man1
./prefix/share/man/man1/borvane_gw.1
./prefix/share/metainfo
./prefix/share/metainfo/borvane-gw.metainfo.xml
./prefix/share/systemd
./prefix/share/systemd/user
./prefix/share/systemd/user/borvane-gw.service"
added=$(comm -13 <(echo "$before") <(listing))
[ "$added" = "$(echo "$expected" | LC_ALL=C sort)" ] ||
  fail "installed files differ:"$'\n'"$(diff <(echo "$expected" | LC_ALL=C sort) <(echo "$added"))"

# Each file is what it should be; the program is the built one, stripped.
is_built_program() {
  [ -x "$1" ] && ! readelf -S "$1" | grep -q ' \.symtab ' &&
    [ "$(QT_QPA_PLATFORM=offscreen "$1" --version)" = "$("$build/borvane_gw" --version)" ]
}
is_built_program "$prefix/bin/borvane_gw" || fail "the program is not the built one, stripped"
cmp -s "$source/docs/help.html" "$prefix/share/doc/borvane-gw/help.html" || fail "the help page differs"
cmp -s "$source/docs/borvane_gw.1" "$prefix/share/man/man1/borvane_gw.1" || fail "the man page differs"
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
grep -qx "ExecStart=\"$prefix/bin/borvane_gw\" --service" "$unit" || fail "the unit does not start the installed program"
grep -qx "Environment=QT_QPA_PLATFORM=offscreen" "$unit" || fail "the unit does not use the offscreen platform"

# Installing again replaces the first install and keeps the record exact.
PATH="$prefix/bin:$PATH" "$source/tools/install.sh" --build "$build" --prefix "$prefix" >"$work/install.log" ||
  fail "a second install failed: $(cat "$work/install.log")"
! grep -q "not on your PATH" "$work/install.log" || fail "the install said its folder is not on PATH while it is"
[ ! -e "$HOME/.config/autostart/borvane-gw.desktop" ] || fail "a second install without --autostart kept the autostart entry"

"$source/tools/install.sh" --prefix "$prefix" --uninstall >"$work/uninstall.log" ||
  fail "uninstall failed: $(cat "$work/uninstall.log")"
[ "$(listing)" = "$before" ] || fail "uninstall left a difference:"$'\n'"$(diff <(echo "$before") <(listing))"
[ "$(cat "$prefix/bin/other-program")" = "mine" ] || fail "uninstall touched a file it did not put there"

# Nothing to remove is an error, and changes nothing.
if "$source/tools/install.sh" --prefix "$prefix" --uninstall 2>/dev/null; then fail "a second uninstall succeeded"; fi
[ "$(listing)" = "$before" ] || fail "a second uninstall changed something"

# A file of the user's on an installed path, and the user's own autostart entry,
# stay through install and uninstall, and each is named.
mkdir -p "$prefix/share/doc/borvane-gw" "$HOME/.config/autostart"
echo "my notes" >"$prefix/share/doc/borvane-gw/help.html"
echo "my entry" >"$HOME/.config/autostart/borvane-gw.desktop"
before=$(listing)
"$source/tools/install.sh" --build "$build" --prefix "$prefix" --autostart >"$work/install.log" ||
  fail "install.sh over the user's files failed: $(cat "$work/install.log")"
for kept in "$prefix/share/doc/borvane-gw/help.html" "$HOME/.config/autostart/borvane-gw.desktop"; do
  grep -qF "Kept $kept: it was there before the install" "$work/install.log" ||
    fail "the install did not name $kept:"$'\n'"$(cat "$work/install.log")"
done
grep -qF "your own autostart entry" "$work/install.log" || fail "--autostart did not say that it kept the user's entry"
! grep -q "^  autostart " "$work/install.log" || fail "the install listed the user's kept autostart entry as installed"
[ "$(cat "$prefix/share/doc/borvane-gw/help.html")" = "my notes" ] || fail "the install wrote over the user's file"
[ "$(cat "$HOME/.config/autostart/borvane-gw.desktop")" = "my entry" ] || fail "the install wrote over the user's autostart entry"
is_built_program "$prefix/bin/borvane_gw" || fail "the install beside the user's files left out the program"

# An installed file changed since is kept by uninstall, and named; the unchanged ones go.
echo "# mine now" >>"$prefix/share/applications/borvane-gw.desktop"
changed=$(cat "$prefix/share/applications/borvane-gw.desktop")
"$source/tools/install.sh" --prefix "$prefix" --uninstall >"$work/uninstall.log" ||
  fail "uninstall failed: $(cat "$work/uninstall.log")"
grep -qxF "Kept $prefix/share/applications/borvane-gw.desktop: it changed since the install" "$work/uninstall.log" ||
  fail "uninstall did not name the changed file:"$'\n'"$(cat "$work/uninstall.log")"
[ "$(cat "$prefix/share/applications/borvane-gw.desktop")" = "$changed" ] || fail "uninstall removed a changed file"
[ "$(cat "$prefix/share/doc/borvane-gw/help.html")" = "my notes" ] || fail "uninstall touched the user's file"
[ "$(cat "$HOME/.config/autostart/borvane-gw.desktop")" = "my entry" ] || fail "uninstall touched the user's autostart entry"
[ "$(comm -3 <(echo "$before") <(listing))" = $'\t'"./prefix/share/applications"$'\n\t'"./prefix/share/applications/borvane-gw.desktop" ] ||
  fail "uninstall left more than the changed file:"$'\n'"$(diff <(echo "$before") <(listing))"

# An install that fails half-way (a file stands where a folder must go) has its
# record in place already, so uninstall takes back what it did put there.
half="$work/half"
mkdir -p "$half/share"
echo "mine" >"$half/share/icons"
half_listing() { (cd "$work" && find ./half | LC_ALL=C sort); }
half_before=$(half_listing)
if "$source/tools/install.sh" --build "$build" --prefix "$half" >"$work/install.log" 2>&1; then
  fail "an install with a file where a folder must go succeeded"
fi
[ -x "$half/bin/borvane_gw" ] || fail "the failed install did not get as far as the program"
"$source/tools/install.sh" --prefix "$half" --uninstall >"$work/uninstall.log" ||
  fail "uninstall after a failed install failed: $(cat "$work/uninstall.log")"
[ "$(half_listing)" = "$half_before" ] ||
  fail "uninstall after a failed install left a difference:"$'\n'"$(diff <(echo "$half_before") <(half_listing))"

# A dangling link on an installed path (what an old install can leave) is
# replaced; written through, it would make a file wherever it points. A DESTDIR
# of the caller's moves nothing: the scratch folder is the install's own.
linked="$work/linked"
mkdir -p "$linked/share/man/man1" "$work/elsewhere"
ln -s "$work/elsewhere/borvane_gw.1" "$linked/share/man/man1/borvane_gw.1"
DESTDIR="$work/destdir" "$source/tools/install.sh" --build "$build" --prefix "$linked" >"$work/install.log" ||
  fail "install.sh over a dangling link, with DESTDIR set, failed: $(cat "$work/install.log")"
[ ! -e "$work/destdir" ] || fail "the install wrote into the caller's DESTDIR: $(find "$work/destdir" | head -n3)"
is_built_program "$linked/bin/borvane_gw" || fail "the install with DESTDIR set left out the program"
[ ! -e "$work/elsewhere/borvane_gw.1" ] || fail "the install wrote through a dangling link"
[ ! -L "$linked/share/man/man1/borvane_gw.1" ] && cmp -s "$source/docs/borvane_gw.1" "$linked/share/man/man1/borvane_gw.1" ||
  fail "the install did not replace a dangling link with the man page"
"$source/tools/install.sh" --prefix "$linked" --uninstall >/dev/null || fail "uninstall from '$linked' failed"

# Without sudo, a prefix the user may not write is refused with a line that says
# so, not with the shell's "command not found". The PATH holds every tool but sudo.
nosudo="$work/nosudo"
mkdir -p "$nosudo"
chmod 711 "$work" # nobody passes through to the tools, and may write nothing
for tool in /usr/local/bin/* /usr/bin/* /bin/* /usr/sbin/* /sbin/*; do
  [ "${tool##*/}" = sudo ] || ln -sf -- "$tool" "$nosudo/"
done
# A copy of the scripts: the project may lie below a folder that nobody may not pass through.
cp -r "$source/tools" "$work/tools"
chmod -R a+rX "$work/tools"
status=0
setpriv --reuid=nobody --regid=nogroup --clear-groups env PATH="$nosudo" \
  "$work/tools/install.sh" --build "$build" --prefix "$work/root-only" >"$work/install.log" 2>&1 || status=$?
[ "$status" -eq 1 ] && grep -qF "needs root" "$work/install.log" ||
  fail "an install that needs root without sudo ended with $status: $(cat "$work/install.log")"

# Prefixes with characters that the desktop entry or the unit escape. The
# program is a stand-in that records how it was started; gio starts the entry
# the way GLib desktops do.
for name in 'per%cent' 'dol$$ar' 'bl ank' "quo'te\"d" 'back\slash' '%u $HOME `x`;<&>'; do
  odd="$work/odd/$name"
  "$source/tools/install.sh" --build "$build" --prefix "$odd" >"$work/install.log" ||
    fail "install.sh into '$odd' failed: $(cat "$work/install.log")"
  entry="$odd/share/applications/borvane-gw.desktop"
  unit="$odd/share/systemd/user/borvane-gw.service"
  desktop-file-validate "$entry" || fail "desktop-file-validate refuses the entry for '$odd': $(grep Exec "$entry")"
  if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify "$unit" || fail "systemd-analyze refuses the unit for '$odd': $(grep Exec "$unit")"
  fi
  # systemd refuses an executable whose path holds a quote; a shell executes it instead.
  case "$name" in
    *\'*) grep -qxF "ExecStart=/bin/sh -c \"exec \\\"\$\$0\\\" \\\"\$\$@\\\"\" \"$work/odd/quo'te\\\"d/bin/borvane_gw\" --service" "$unit" ||
      fail "the unit for '$odd': $(grep Exec "$unit")" ;;
  esac
  printf '#!/bin/sh\nprintf "%%s" "$0" >"%s"\n' "$work/started" >"$odd/bin/borvane_gw"
  if command -v gio >/dev/null; then
    rm -f -- "$work/started"
    gio launch "$entry" || fail "gio cannot start the entry for '$odd': $(grep Exec "$entry")"
    for tries in $(seq 200); do [ -s "$work/started" ] && break; sleep 0.1; done
    [ "$(cat "$work/started" 2>/dev/null)" = "$odd/bin/borvane_gw" ] ||
      fail "the entry for '$odd' started '$(cat "$work/started" 2>/dev/null)': $(grep Exec "$entry")"
  fi
  "$source/tools/install.sh" --prefix "$odd" --uninstall >/dev/null || fail "uninstall from '$odd' failed"
done
echo "PASS: install.sh into a prefix, file by file, beside the user's files, with odd prefixes, and --uninstall"
