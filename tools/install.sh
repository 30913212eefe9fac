#!/usr/bin/env bash
# Installs the built gateway (program, help and man page, icons, desktop entry,
# AppStream metainfo, systemd user unit) and records every file it made with
# its checksum and every folder it made, so that --uninstall removes exactly
# those. A path that is there already is never written, and a recorded file
# that changed since the install is never removed: each is named instead.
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
                and is unchanged since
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
case "$prefix" in *$'\n'*) echo "install.sh: a prefix cannot hold a line break" >&2; exit 2 ;; esac
build=$(realpath -m -- "$build")
record="$prefix/share/borvane-gw/installed-files"
autostart_dir="${XDG_CONFIG_HOME:-$HOME/.config}/autostart"

# sudo only where the nearest existing folder of the prefix is not ours to write.
as_owner=()
existing=$prefix
while [ ! -e "$existing" ]; do existing=$(dirname "$existing"); done
if [ ! -w "$existing" ] && [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install.sh: $existing is not yours to write, so installing under $prefix needs root;" \
      "run install.sh as root (sudo is not installed)" >&2
    exit 1
  fi
  as_owner=(sudo)
fi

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

checksum() { sha256sum <"$1" | cut -d' ' -f1; }

# The autostart entry is the user's own to change; the prefix may need sudo.
as_owner_of() {
  local path=$1
  shift
  if [[ "$path" == "$autostart_dir" || "$path" == "$autostart_dir"/* ]]; then "$@"; else "${as_owner[@]}" "$@"; fi
}

# Record lines: "file <sha256> <path>" and "folder <path>" (an earlier
# install.sh wrote bare paths, folders ending in /).
remove_recorded() {
  [ -f "$record" ] || { echo "install.sh: nothing installed under $prefix" >&2; return 1; }
  local line path folders=()
  while IFS= read -r line; do
    case "$line" in
      "folder "*) folders+=("${line#folder }") ;;
      "file "*)
        path=${line:70}
        if [ -f "$path" ] && [ ! -L "$path" ] && [ "$(checksum "$path")" = "${line:5:64}" ]; then
          as_owner_of "$path" rm -f -- "$path"
        elif [ -e "$path" ] || [ -L "$path" ]; then
          echo "Kept $path: it changed since the install"
        fi
        ;;
      */) folders+=("${line%/}") ;;
      ?*) as_owner_of "$line" rm -f -- "$line" ;;
    esac
  done <"$record"
  "${as_owner[@]}" rm -f -- "$record"
  # Innermost first (a folder sorts after its parent); one that holds something else now stays.
  [ ${#folders[@]} -eq 0 ] || while IFS= read -r path; do
    as_owner_of "$path" rmdir -- "$path" 2>/dev/null || true
  done < <(printf '%s\n' "${folders[@]}" | LC_ALL=C sort -ru)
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

# The install rules fill a scratch folder first, with the entries naming the
# program at its final place, so that every path is known before one is written.
scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT
stage="$scratch/stage"
# shellcheck source=tools/installrules.sh disable=SC1091
source "$root/tools/installrules.sh"
# A DESTDIR of the caller's would move the scratch folder itself.
(
  unset DESTDIR
  run_install_rules "$build" -DCMAKE_INSTALL_PREFIX="$stage" -DGATEWAY_INSTALLED_PROGRAM="$prefix/bin/borvane_gw" \
    -P "$build/cmake_install.cmake"
)
[ -x "$stage/bin/borvane_gw" ] || { echo "install.sh: the install rules put no program into $stage" >&2; exit 1; }
strip_program "$stage/bin/borvane_gw"

# What goes where, known before anything is written, so that the record is in
# place first: an install that fails half-way still leaves one that uninstall
# can use.
records=()
copies=()
declare -A planned=()
plan() {
  local staged=$1 target=$2 folder
  # A dangling link is no file of anyone's; install replaces the link itself and never writes where it points.
  if [ -e "$target" ]; then
    echo "Kept $target: it was there before the install${3:-}"
    return
  fi
  while IFS= read -r folder; do
    [ -z "$folder" ] || records+=("folder $folder")
  done < <(missing_folders "$target")
  records+=("file $(checksum "$staged") $target")
  copies+=("$staged" "$target")
  planned["$target"]=1
}
while IFS= read -r -d '' staged; do
  plan "$staged" "$prefix/${staged#"$stage/"}"
done < <(find "$stage" -type f -print0 | LC_ALL=C sort -z)
if [ "$autostart" -eq 1 ]; then
  plan "$stage/share/applications/borvane-gw.desktop" "$autostart_dir/borvane-gw.desktop" \
    " (your own autostart entry, left as it is)"
fi
while IFS= read -r folder; do
  [ -z "$folder" ] || records+=("folder $folder")
done < <(missing_folders "$record")
printf '%s\n' "${records[@]}" | LC_ALL=C sort -u >"$scratch/record"
"${as_owner[@]}" install -m 644 -D -- "$scratch/record" "$record"
for ((i = 0; i < ${#copies[@]}; i += 2)); do
  as_owner_of "${copies[i + 1]}" install -D -m "$(stat -c %a "${copies[i]}")" -- "${copies[i]}" "${copies[i + 1]}"
done

# Only what this install put there: a file that was kept is named above.
echo "Installed Borvane Gateway under $prefix:"
installed() { [ -z "${planned["$2"]:-}" ] || echo "  $1 $2${3:-}"; }
installed "program   " "$prefix/bin/borvane_gw"
installed "help page " "$prefix/share/doc/borvane-gw/help.html"
installed "man page  " "$prefix/share/man/man1/borvane_gw.1"
installed "menu entry" "$prefix/share/applications/borvane-gw.desktop"
installed "autostart " "$autostart_dir/borvane-gw.desktop"
installed "user unit " "$prefix/share/systemd/user/borvane-gw.service" " (see README: running unattended)"
case ":$PATH:" in
  *":$prefix/bin:"*) ;;
  *) echo "Note: $prefix/bin is not on your PATH; start the program as $prefix/bin/borvane_gw, or add the folder to PATH (in ~/.profile, say)" ;;
esac
