#!/usr/bin/env bash
# tools/package.sh builds the Debian package, which is then checked: its file
# list and modes, its Depends against the libraries the program links, the
# metainfo and desktop entry validators, lintian with no error, and the man
# page as man renders it. Leaves the package in OUTPUT_FOLDER for the test that
# starts the installed program. Skipped (77) where lintian is missing.
# Usage: debian_package.sh SOURCE_FOLDER BUILD_FOLDER OUTPUT_FOLDER
set -euo pipefail
source=$1
build=$2
out=$3
for tool in dpkg-deb dpkg-shlibdeps lintian appstreamcli desktop-file-validate man; do
  command -v "$tool" >/dev/null || { echo "SKIP: no $tool (tools/setup.sh installs it)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf -- "$out"
# The install rules write the build folder's manifest: install_and_uninstall.sh takes turns with it.
exec 9>>"$build/install_and_uninstall.lock"
flock 9
package=$("$source/tools/package.sh" --build "$build" --output "$out") || fail "package.sh failed"
[ ! -e "$build/install_manifest.txt" ] || fail "package.sh left the install manifest in the build folder"
flock -u 9
version=$(dpkg-deb -f "$package" Version)
[ "$(basename "$package")" = "borvane-gw_${version}_$(dpkg --print-architecture).deb" ] ||
  fail "the package is named $(basename "$package")"

# Every file, its mode and owner, and nothing else.
expected="-rwxr-xr-x root/root ./usr/bin/borvane_gw
-rw-r--r-- root/root ./usr/share/applications/borvane-gw.desktop
-rw-r--r-- root/root ./usr/share/doc/borvane-gw/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/borvane-gw/copyright
-rw-r--r-- root/root ./usr/share/doc/borvane-gw/help.html"
for size in 16 22 32 48 64 128 256; do
  expected+=$'\n'"-rw-r--r-- root/root ./usr/share/icons/hicolor/${size}x${size}/apps/borvane-gw.png"
done
expected+="
-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/borvane-gw.svg
-rw-r--r-- root/root ./usr/share/man/man1/borvane_gw.1.gz
-rw-r--r-- root/root ./usr/share/metainfo/borvane-gw.metainfo.xml
-rw-r--r-- root/root ./usr/share/systemd/user/borvane-gw.service"
files=$(dpkg-deb -c "$package" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | LC_ALL=C sort)
[ "$files" = "$(echo "$expected" | LC_ALL=C sort)" ] ||
  fail "the package's files differ:"$'\n'"$(diff <(echo "$expected" | LC_ALL=C sort) <(echo "$files"))"
dirs=$(dpkg-deb -c "$package" | awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")')
[ -z "$dirs" ] || fail "folders that are not root's 755:"$'\n'"$dirs"

root="$work/root"
dpkg-deb -x "$package" "$root"
program="$root/usr/bin/borvane_gw"
cmp -s "$source/docs/help.html" "$root/usr/share/doc/borvane-gw/help.html" || fail "the help page differs"
! readelf -S "$program" | grep -qF .symtab || fail "the program is not stripped"
grep -qx 'Exec=/usr/bin/borvane_gw' "$root/usr/share/applications/borvane-gw.desktop" ||
  fail "the desktop entry does not start /usr/bin/borvane_gw"
grep -qx 'ExecStart="/usr/bin/borvane_gw" --service' "$root/usr/share/systemd/user/borvane-gw.service" ||
  fail "the unit does not start /usr/bin/borvane_gw"

# Depends: the package of every library the program names itself (not those
# they pull in), and the run-time needs no link names; nothing else.
linked=$(objdump -p "$program" | awk '$1 == "NEEDED" { print $2 }' | while IFS= read -r library; do
  path=$(ldd "$program" | awk -v l="$library" '$1 == l { print $3 }')
  [ -n "$path" ] || fail "ldd does not find $library"
  dpkg -S "$path" 2>/dev/null || dpkg -S "$(realpath "$path")" 2>/dev/null || dpkg -S "/usr$path" ||
    fail "no package holds $path"
done | cut -d: -f1 | sort -u)
depends=$(dpkg-deb -f "$package" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort -u)
wanted=$(printf '%s\n' $linked gstreamer1.0-plugins-base gstreamer1.0-plugins-good xdg-utils | sort -u)
[ "$depends" = "$wanted" ] ||
  fail "Depends differs from the linked libraries' packages:"$'\n'"$(diff <(echo "$wanted") <(echo "$depends"))"

# The metainfo names the desktop entry and this release.
metainfo="$root/usr/share/metainfo/borvane-gw.metainfo.xml"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refuses the metainfo"
grep -qF '<launchable type="desktop-id">borvane-gw.desktop</launchable>' "$metainfo" ||
  fail "the metainfo does not name the desktop entry"
grep -qF "<release version=\"${version%-*}\"" "$metainfo" || fail "the metainfo does not hold release ${version%-*}"
desktop-file-validate "$root/usr/share/applications/borvane-gw.desktop" || fail "desktop-file-validate refuses the entry"
zcat "$root/usr/share/doc/borvane-gw/changelog.Debian.gz" | head -n1 | grep -qF "borvane-gw ($version)" ||
  fail "the changelog does not start with this version"

# lintian: no error; what it says is shown in the test's output.
lintian --fail-on error "$package" >"$work/lintian" 2>&1 || fail "lintian reports an error:"$'\n'"$(cat "$work/lintian")"
grep -v '^running with root privileges' "$work/lintian" || true

# The man page renders without a warning and holds its sections.
page="$root/usr/share/man/man1/borvane_gw.1.gz"
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns about the man page:"$'\n'"$warnings"
rendered=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
for section in NAME SYNOPSIS COMMANDS 'SECOND START' 'EXIT STATUS' 'WEB SERVER' FILES ENVIRONMENT; do
  grep -qx "$section" <<<"$rendered" || fail "the man page has no section $section"
done
tail -n1 <<<"$rendered" | grep -qF "Borvane Gateway ${version%-*}" || fail "the man page is not of version ${version%-*}"
for word in BORVANE_GW_DEVICE_DIR QT_QPA_PLATFORM SSL_CERT_FILE XDG_CONFIG_HOME XDG_STATE_HOME borvane_gw.ini \
  borvane_gw.log /usr/share/doc/borvane-gw/help.html; do
  grep -qF -- "$word" <<<"$rendered" || fail "the man page does not name $word"
done
echo "PASS: $(basename "$package"): files, Depends, metainfo, desktop entry, lintian and man page"
