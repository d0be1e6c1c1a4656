#!/usr/bin/env bash
# Runs a test program in a D-Bus session of its own with a Secret Service (gnome-keyring) whose
# login keyring is unlocked, under a private HOME and XDG folders removed afterwards. With
# --bus-only first, the session starts no service on demand and no keyring runs until the test
# starts one itself (a prompt to unlock can never be answered there); the keyring daemon it started
# is ended with the run.
# Usage: run_with_keyring.sh [--bus-only] PROGRAM [ARGS...]
set -euo pipefail
busOnly=
if [ "${1:-}" = --bus-only ]; then
  busOnly=1
  shift
fi
if [ -z "${VELMORANT_IN_KEYRING_SESSION:-}" ]; then
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  export VELMORANT_IN_KEYRING_SESSION=1 VELMORANT_TEST_HOME=$home HOME=$home
  export XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache
  export XDG_RUNTIME_DIR=$home/run
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  config=()
  if [ -n "$busOnly" ]; then
    # A session bus without <servicedir>: nothing is activated by name.
    cat >"$home/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$home/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    config=(--config-file="$home/session.conf")
  fi
  # The dbus daemon complains when it may not raise its file limit; nothing else goes wrong.
  dbus-run-session "${config[@]}" -- bash "$0" ${busOnly:+--bus-only} "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
  exit $?
fi
# QtKeychain and libsecret keep process-wide state that the leak checker would report.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
if [ -z "$busOnly" ]; then
  # An empty password makes no login keyring and every write fails: give it a non-empty one.
  printf 'velmorant-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"
fi
unset DISPLAY WAYLAND_DISPLAY
status=0
"$@" || status=$?
# The keyring daemon the test started outlives the session otherwise: end it (and only it), found
# by its name and this run's private HOME in its environment.
for comm in /proc/[0-9]*/comm; do
  dir=${comm%/comm}
  { [ "$(cat "$comm")" = gnome-keyring-d ] && tr '\0' '\n' <"$dir/environ" |
      grep -qx "VELMORANT_TEST_HOME=$VELMORANT_TEST_HOME"; } 2>/dev/null || continue
  kill "${dir#/proc/}" 2>/dev/null || true
done
exit $status
