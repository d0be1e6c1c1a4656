#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELMORANT_TEST_BUILD:-$here/build/test}
# Cache hits across checkouts of the same tree in other folders.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here}
# Objects with debug information are shared between folders too: the cache leaves the working
# folder out of its key (paths on the command line are already relative to the checkout).
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
jobs=${VELMORANT_JOBS:-$(nproc)}
# The benchmarks are built too where CI runs this (so that they keep building), or when
# VELMORANT_TEST_BENCH=ON asks for them: under the sanitizers they time nothing, and they take a
# fifth of a build tree's disk and time.
if [ -n "${CI:-}" ]; then bench=${VELMORANT_TEST_BENCH:-ON}; else bench=${VELMORANT_TEST_BENCH:-OFF}; fi

bash "$here/scripts/setup.sh" "$build"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORANT_SANITIZE=ON \
  -DVELMORANT_BENCH="$bench" >/dev/null
cmake --build "$build" -j "$jobs"
cd "$build"
# A test that times out runs once more: a web view test has been seen to stop, rarely, on a busy
# machine right after the web engine started (once in 2,991 tests; the same program then passed
# 29 runs, 24 of them eight at a time). A test that hangs every time still fails.
ctest --output-on-failure -j "$jobs" --timeout 600 --repeat after-timeout:2 "$@"
