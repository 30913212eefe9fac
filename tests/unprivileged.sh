#!/bin/sh
# Runs the test as the unprivileged user nobody when started as root (as CI is), since root opens
# every file whatever its mode; another user runs it as it is. In a mount namespace of the test's
# own, nobody can reach the project and its build, and gets a runtime folder of its own, as a
# session would give it, since it has no home.
if [ "$(id -u)" -eq 0 ]; then
  if [ -z "${UNPRIVILEGED_NAMESPACE:-}" ]; then
    exec env UNPRIVILEGED_NAMESPACE=1 unshare --mount --propagation private "$0" "$@"
  fi
  # shellcheck source=support/reachable.sh
  . "$(dirname "$0")/support/reachable.sh"
  # The project, with its build folders inside it.
  reach_for_everyone "$(dirname "$0")/.."
  uid=$(id -u nobody)
  mkdir -p /run/user
  mount -t tmpfs -o mode=755 tmpfs /run/user
  mkdir -m 700 "/run/user/$uid"
  chown nobody:nogroup "/run/user/$uid"
  exec setpriv --reuid=nobody --regid=nogroup --clear-groups env XDG_RUNTIME_DIR="/run/user/$uid" "$@"
fi
exec "$@"
