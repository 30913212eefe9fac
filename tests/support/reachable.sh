# Sourced by the tests that act as an unprivileged user. The project may lie below a folder
# that other users may not pass through (root's home is 0700): in the caller's own mount
# namespace, the first such folder on the way gets an open tmpfs in its place that holds only
# the way on to the project, which is bound back in where it was.
reach_for_everyone() {
  target=$(readlink -f "$1")
  path=
  rest=${target#/}
  while [ -n "$rest" ]; do
    part=${rest%%/*}
    if [ "$part" = "$rest" ]; then rest=; else rest=${rest#*/}; fi
    path="$path/$part"
    case $(stat -c %A "$path") in
    d????????[xt]) continue ;;
    esac
    kept=$(mktemp -d)
    mount --bind "$path" "$kept"
    mount -t tmpfs -o mode=755 tmpfs "$path"
    mkdir -p "$target"
    mount --bind "$kept${target#"$path"}" "$target"
    return
  done
}
