#!/usr/bin/env bash
# Kills the sync engine many times and checks each resumed store (the crash tests of core/sync):
# during its first sync (tests/engine/crash_test.cpp: nothing lost or stored twice), while it
# replays label and folder catalogue edits (crash_test.cpp: the store's catalogue is the
# provider's, nothing made twice) and while it saves and sends drafts
# (tests/engine/send_crash_test.cpp: no draft sent twice, every sent draft finished in the store,
# nothing left held or sending). Each trial kills the child three times.
# Usage: scripts/engine_crash.sh [trials, default 334: about 1000 kills each] [build dir, default build/test]
#        [which: all (default), sync, catalogue or send]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
trials=${1:-334}
build=${2:-$here/build/test}
which=${3:-all}
[ -x "$build/core/sync/sync_tests" ] || { echo "build the tests first (scripts/test.sh)" >&2; exit 1; }
sync='EngineCrash.KilledDuringTheFirstSyncResumesWithNothingLostOrStoredTwice'
catalogue='EngineCrash.KilledDuringCatalogueReplayLeavesTheCatalogueAsTheProviderHasIt'
send='EngineSendCrash.KilledWhileSendingSendsNoDraftTwice'
case $which in
  all) filter="$sync:$catalogue:$send" ;;
  sync) filter=$sync ;;
  catalogue) filter=$catalogue ;;
  send) filter=$send ;;
  *) echo "which: all, sync, catalogue or send" >&2; exit 2 ;;
esac
VELMORANT_ENGINE_CRASH_TRIALS=$trials "$build/core/sync/sync_tests" --gtest_filter="$filter"
