#!/usr/bin/env bash
# Installs the built gateway (program, help page, icon, desktop entry, systemd
# user unit) with `cmake --install`, and records every file and folder it
# made, so that --uninstall removes exactly those.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: tools/install.sh [--system | --prefix DIR] [--autostart] [--build DIR]
       tools/install.sh --uninstall [--system | --prefix DIR]

  (default)     install under ~/.local, for you
  --system      install under /usr/local, for every user (uses sudo when needed)
  --prefix DIR  install under DIR
  --autostart   also start the gateway with your desktop (~/.config/autostart)
  --build DIR   the build folder to install from (default: build)
  --uninstall   remove what an earlier install under the same prefix put there
EOF
}

root=$(cd "$(dirname "$0")/.." && pwd)
prefix="$HOME/.local"
build="$root/build"
autostart=0
uninstall=0
while [ $# -gt 0 ]; do
  case "$1" in
    --system) prefix=/usr/local ;;
    --prefix) [ $# -ge 2 ] || { usage >&2; exit 2; }; prefix=$2; shift ;;
    --prefix=*) prefix=${1#--prefix=} ;;
    --build) [ $# -ge 2 ] || { usage >&2; exit 2; }; build=$2; shift ;;
    --build=*) build=${1#--build=} ;;
    --autostart) autostart=1 ;;
    --uninstall) uninstall=1 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "install.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
prefix=$(realpath -m -- "$prefix")
build=$(realpath -m -- "$build")
record="$prefix/share/borvane-gw/installed-files"
autostart_dir="${XDG_CONFIG_HOME:-$HOME/.config}/autostart"

# sudo only where the nearest existing folder of the prefix is not ours to write.
as_owner=()
existing=$prefix
while [ ! -e "$existing" ]; do existing=$(dirname "$existing"); done
if [ ! -w "$existing" ] && [ "$(id -u)" -ne 0 ]; then as_owner=(sudo); fi

# Folders first made for path, outermost first, one a line.
missing_folders() {
  local folder
  folder=$(dirname "$1")
  local made=()
  while [ ! -e "$folder" ]; do
    made=("$folder" "${made[@]}")
    folder=$(dirname "$folder")
  done
  [ ${#made[@]} -eq 0 ] || printf '%s\n' "${made[@]}"
}

remove_recorded() {
  [ -f "$record" ] || { echo "install.sh: nothing installed under $prefix" >&2; return 1; }
  local line
  # Files (and the autostart entry) first, then the folders the install made, innermost first.
  while IFS= read -r line; do
    case "$line" in
      */) ;;
      *) if [[ "$line" == "$autostart_dir"/* ]]; then rm -f -- "$line"; else "${as_owner[@]}" rm -f -- "$line"; fi ;;
    esac
  done <"$record"
  local folders
  folders=$(grep '/$' "$record" | awk '{ print length, $0 }' | sort -rn | cut -d' ' -f2- || true)
  "${as_owner[@]}" rm -f -- "$record"
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    # A folder that holds something else now stays.
    if [[ "$line" == "$autostart_dir"/* || "$line" == "$autostart_dir/" ]]; then
      rmdir -- "$line" 2>/dev/null || true
    else
      "${as_owner[@]}" rmdir -- "$line" 2>/dev/null || true
    fi
  done <<<"$folders"
}

if [ "$uninstall" -eq 1 ]; then
  remove_recorded
  echo "Removed Borvane Gateway from $prefix"
  exit 0
fi

if [ ! -x "$build/borvane_gw" ] || [ ! -f "$build/cmake_install.cmake" ]; then
  echo "install.sh: no build in $build; build first: tools/build.sh" >&2
  exit 1
fi
# A new install replaces an earlier one completely, so the record stays exact.
[ ! -f "$record" ] || remove_recorded

# Learn the layout from an install into a scratch folder, so that the folders
# this install makes are known before it makes them.
scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/p" >/dev/null
folders=()
while IFS= read -r file; do
  while IFS= read -r folder; do
    [ -n "$folder" ] && folders+=("$folder/")
  done < <(missing_folders "$prefix/${file#"$scratch/p/"}")
done < <(find "$scratch/p" -type f | sort)
while IFS= read -r folder; do
  [ -n "$folder" ] && folders+=("$folder/")
done < <(missing_folders "$record")

"${as_owner[@]}" cmake --install "$build" --prefix "$prefix" >/dev/null
# The manifest of an install as another user stays the build folder owner's.
[ ${#as_owner[@]} -eq 0 ] || "${as_owner[@]}" chown "$(stat -c %u:%g "$build")" "$build/install_manifest.txt"
{
  cat "$build/install_manifest.txt"
  echo
  if [ "$autostart" -eq 1 ]; then
    missing_folders "$autostart_dir/borvane-gw.desktop" | sed 's|$|/|'
    mkdir -p -- "$autostart_dir"
    cp -- "$prefix/share/applications/borvane-gw.desktop" "$autostart_dir/borvane-gw.desktop"
    echo "$autostart_dir/borvane-gw.desktop"
  fi
  [ ${#folders[@]} -eq 0 ] || printf '%s\n' "${folders[@]}" | sort -u
} | grep -v '^$' >"$scratch/record"
"${as_owner[@]}" install -m 644 -D -- "$scratch/record" "$record"

echo "Installed Borvane Gateway under $prefix:"
echo "  program    $prefix/bin/borvane_gw"
echo "  help page  $prefix/share/doc/borvane-gw/help.html"
echo "  menu entry $prefix/share/applications/borvane-gw.desktop"
[ "$autostart" -eq 0 ] || echo "  autostart  $autostart_dir/borvane-gw.desktop"
echo "  user unit  $prefix/share/systemd/user/borvane-gw.service (see README: running unattended)"
