#!/usr/bin/env bash
# Installs what is missing, builds an optimised Velmorant and runs it. Until the application
# window exists this runs the engine on the demo mailbox from the command line (velmorant-demo:
# first sync, the Inbox list, the newest thread); the benchmarks are build/release/bench/velmorant_bench.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELMORANT_RUN_BUILD:-$here/build/release}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here}

bash "$here/scripts/setup.sh" "$build"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORANT_TESTS=OFF \
  -DVELMORANT_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
exec "$build/core/ffi/velmorant-demo" "$@"
