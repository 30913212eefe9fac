#!/usr/bin/env bash
# Builds the Debian package borvane-gw_<version>_<arch>.deb from a build: the
# CMake install rules fill a tree under /usr, dpkg-shlibdeps names the packages
# of the shared libraries the program links, dpkg-deb packs the tree.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: tools/package.sh [--build DIR] [--output DIR]

  --build DIR   the build folder to package (default: build)
  --output DIR  where the package goes (default: the build folder)
Prints the path of the package it made.
EOF
}

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
output=
while [ $# -gt 0 ]; do
  case "$1" in
    --build) [ $# -ge 2 ] || { usage >&2; exit 2; }; build=$2; shift ;;
    --build=*) build=${1#--build=} ;;
    --output) [ $# -ge 2 ] || { usage >&2; exit 2; }; output=$2; shift ;;
    --output=*) output=${1#--output=} ;;
    -h | --help) usage; exit 0 ;;
    *) echo "package.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
build=$(realpath -m -- "$build")
output=$(realpath -m -- "${output:-$build}")
if [ ! -x "$build/borvane_gw" ] || [ ! -f "$build/cmake_install.cmake" ]; then
  echo "package.sh: no build in $build; build first: tools/build.sh" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
# The layout of a Debian source build: dpkg-shlibdeps reads debian/control and
# knows the package's root by its DEBIAN folder.
tree="$work/debian/borvane-gw"
# shellcheck source=tools/installrules.sh disable=SC1091
source "$root/tools/installrules.sh"
DESTDIR="$tree" run_install_rules "$build" --install "$build" --prefix /usr
strip_program "$tree/usr/bin/borvane_gw"
doc="$tree/usr/share/doc/borvane-gw"

# The version and date of this release, as the metainfo file states them.
release=$(sed -n 's|.*<release version="\([^"]*\)" date="\([^"]*\)".*|\1 \2|p' \
  "$tree/usr/share/metainfo/borvane-gw.metainfo.xml")
read -r upstream date <<<"$release" || { echo "package.sh: the metainfo file names no release" >&2; exit 1; }
version="$upstream-1"
arch=$(dpkg --print-architecture)

gzip -9n "$tree/usr/share/man/man1/borvane_gw.1"
install -m 644 "$root/tools/debian/copyright" "$doc/copyright"
cat >"$work/changelog" <<EOF
borvane-gw ($version) unstable; urgency=medium

  * Borvane Gateway $upstream.

 -- Borvane Gateway developers <developers@example.org>  $(LC_ALL=C TZ=UTC date -R -d "$date")
EOF
gzip -9n <"$work/changelog" >"$doc/changelog.Debian.gz"

# What Debian wants however the build folder was made: root's files, no write for others.
find "$tree/usr" -type d -exec chmod 755 {} +
find "$tree/usr" -type f -exec chmod 644 {} +
chmod 755 "$tree/usr/bin/borvane_gw"

mkdir -p "$tree/DEBIAN"
printf 'Source: borvane-gw\n\nPackage: borvane-gw\nArchitecture: any\n' >"$work/debian/control"
shlibs=$(cd "$work" && dpkg-shlibdeps -O -edebian/borvane-gw/usr/bin/borvane_gw | sed -n 's/^shlibs:Depends=//p')
[ -n "$shlibs" ] || { echo "package.sh: dpkg-shlibdeps found no libraries" >&2; exit 1; }
# Loaded at run time, so no library link names them: GStreamer's elements that
# play a WAV or MP3 file, and xdg-open for the open action and the help page.
depends="$shlibs, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, xdg-utils"

(cd "$tree" && find usr -type f | LC_ALL=C sort | xargs -d '\n' md5sum) >"$tree/DEBIAN/md5sums"
sed -e "s|@VERSION@|$version|" -e "s|@ARCH@|$arch|" -e "s|@DEPENDS@|$depends|" \
  -e "s|@SIZE@|$(du -sk --exclude=DEBIAN "$tree" | cut -f1)|" "$root/tools/debian/control.in" \
  >"$tree/DEBIAN/control"
chmod 755 "$tree" "$tree/DEBIAN"
chmod 644 "$tree/DEBIAN/md5sums" "$tree/DEBIAN/control"

mkdir -p "$output"
package="$output/borvane-gw_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$tree" "$package" >/dev/null
echo "$package"
