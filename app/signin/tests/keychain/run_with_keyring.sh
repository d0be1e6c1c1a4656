#!/usr/bin/env bash
# Runs a test program in a D-Bus session of its own with a Secret Service (gnome-keyring) whose
# login keyring is unlocked, under a private HOME and XDG folders removed afterwards.
# Usage: run_with_keyring.sh PROGRAM [ARGS...]
set -euo pipefail
if [ -z "${VELMORANT_IN_KEYRING_SESSION:-}" ]; then
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  export VELMORANT_IN_KEYRING_SESSION=1 VELMORANT_TEST_HOME=$home HOME=$home
  export XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache
  export XDG_RUNTIME_DIR=$home/run
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  # The dbus daemon complains when it may not raise its file limit; nothing else goes wrong.
  dbus-run-session -- bash "$0" "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
  exit $?
fi
# An empty password makes no login keyring and every write fails: give it a non-empty one.
printf 'velmorant-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
# QtKeychain and libsecret keep process-wide state that the leak checker would report.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
exec "$@"
