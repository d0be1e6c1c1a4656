#!/usr/bin/env bash
# Builds the provider and on-device engine tests with ThreadSanitizer and runs the ones that use
# several threads at once (providers called from many threads; the sync engine's workers, service
# and feeds; the on-device engine's worker, controls and unload threads). Extra arguments go to the
# test programs (e.g. --gtest_repeat=20).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELMORANT_TSAN_BUILD:-$here/build/tsan}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here}
jobs=${VELMORANT_JOBS:-$(nproc)}

bash "$here/scripts/setup.sh" "$build"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORANT_TSAN=ON -DVELMORANT_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target sync_tests ai_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
"$build/core/sync/sync_tests" --gtest_filter='*ProviderContract*:FakeProviderTest.*:Worker*:Service*:Feed*:Body*:Replay*:Status*' "$@"
"$build/core/ai/ai_tests" --gtest_filter='Worker.*:Engine.*:AiEngineState.*' "$@"
