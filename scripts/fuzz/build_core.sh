#!/usr/bin/env bash
# Builds the fuzz targets that stand on the whole core (the export-call target: sequences of calls
# into libvelmorant.so on a temporary demo store) from a clang build of the core with libFuzzer,
# AddressSanitizer and UBSan, in OUT/core (default build/fuzz/core), and links each into OUT.
# Only scripts/fuzz.sh runs this: the tests replay these targets' kept inputs in the normal
# sanitized build instead (a second build of the whole core made the test run far too slow).
# Usage: scripts/fuzz/build_core.sh [OUT]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out=${1:-$here/build/fuzz}
jobs=${VELMORANT_JOBS:-3}
mkdir -p "$out"
# clang 14 cannot compile libstdc++'s <expected>; scripts/fuzz/std_expected stands in for it here.
# Asio 1.74 does not see clang 14's coroutines over libstdc++.
flags="-fsanitize=fuzzer-no-link -I$here/scripts/fuzz/std_expected -DBOOST_ASIO_HAS_CO_AWAIT=1"
flags+=" -DBOOST_ASIO_HAS_STD_COROUTINE=1"
# The launcher (in place of plain ccache) compiles a source clang 14 cannot cover without coverage.
if [ ! -f "$out/core/build.ninja" ] || ! grep -q "^CCACHE_PROGRAM:.*cover_or_plain" "$out/core/CMakeCache.txt"; then
  cmake -S "$here" -B "$out/core" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCCACHE_PROGRAM="$here/scripts/fuzz/cover_or_plain.sh" \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" \
    -DVELMORANT_SANITIZE=ON -DVELMORANT_TESTS=OFF -DVELMORANT_BENCH=OFF -DVELMORANT_FUZZ=ON \
    >"$out/core-configure.log" 2>&1 || { tail -n 30 "$out/core-configure.log" >&2; exit 1; }
fi
cmake --build "$out/core" -j"$jobs" --target export_calls_fuzz -- ${VELMORANT_NINJA_FLAGS:-}
ln -sf "$out/core/core/ffi/export_calls_fuzz" "$out/export_calls_fuzz"
