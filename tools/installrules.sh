# shellcheck shell=bash
# Sourced by install.sh and package.sh: what both do with a build's install rules.

# Runs the install rules of the build with the given cmake arguments. CMake also
# writes the build folder's install_manifest.txt, which names only the tree these
# scripts fill and pack; it goes again, so that a run as root leaves no file of
# root's in a user's build to stop the user's own install or package. One that an
# earlier run left there unwritable goes first, for the same reason.
run_install_rules() {
  local manifest="$1/install_manifest.txt"
  shift
  if [ -e "$manifest" ] && [ ! -w "$manifest" ]; then rm -f -- "$manifest"; fi
  cmake "$@" >/dev/null
  rm -f -- "$manifest"
}

# The program without what only a debugger needs: a fraction of its size.
strip_program() {
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$1"
}
