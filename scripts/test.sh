#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELMORANT_TEST_BUILD:-$here/build/test}
# Cache hits across checkouts of the same tree in other folders.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here}
jobs=${VELMORANT_JOBS:-$(nproc)}

bash "$here/scripts/setup.sh" "$build"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORANT_SANITIZE=ON \
  -DVELMORANT_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 600 "$@"
