#!/usr/bin/env bash
# Kills the sync engine many times during its first sync and checks each resumed store (the crash
# test of core/sync, tests/engine/crash_test.cpp). Each trial kills the child three times.
# Usage: scripts/engine_crash.sh [trials, default 334: about 1000 kills] [build dir, default build/test]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
trials=${1:-334}
build=${2:-$here/build/test}
[ -x "$build/core/sync/sync_tests" ] || { echo "build the tests first (scripts/test.sh)" >&2; exit 1; }
VELMORANT_ENGINE_CRASH_TRIALS=$trials "$build/core/sync/sync_tests" \
  --gtest_filter='EngineCrash.KilledDuringTheFirstSyncResumesWithNothingLostOrStoredTwice'
