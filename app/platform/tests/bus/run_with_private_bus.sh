#!/usr/bin/env bash
# Runs a test program on a private D-Bus daemon that serves as both its session and its system
# bus, so that fake system services can be hosted by the test itself.
# Usage: run_with_private_bus.sh PROGRAM [ARGS...]
set -euo pipefail
if [ -z "${VELMORANT_IN_PRIVATE_BUS:-}" ]; then
  export VELMORANT_IN_PRIVATE_BUS=1
  runtime=$(mktemp -d)
  trap 'rm -rf "$runtime"' EXIT
  export XDG_RUNTIME_DIR=$runtime
  # The daemon complains when it may not raise its file limit; nothing else goes wrong.
  dbus-run-session -- bash "$0" "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
  exit $?
fi
export DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS
exec "$@"
