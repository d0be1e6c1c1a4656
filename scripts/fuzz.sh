#!/usr/bin/env bash
# Builds a fuzz target and runs it (default: the stored-document fuzzer).
# Usage: scripts/fuzz.sh [target=docs_fuzz] [seconds=60] [extra libFuzzer flags...]
#   scripts/fuzz.sh 600                        the stored-document fuzzer for ten minutes
#   scripts/fuzz.sh export_calls_fuzz 3600     sequences of exported calls on a demo store
# The library-level targets come from scripts/fuzz/build.sh; export_calls_fuzz stands on the whole
# core, built with clang by scripts/fuzz/build_core.sh (slow the first time).
# Inputs that make it fail are written to build/fuzz/ as crash-* files; keep each one in the
# target's kept folder (scripts/fuzz/targets.sh, fuzz_kept: the tests replay them), after the
# fault is mended.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
target=docs_fuzz
if [ $# -gt 0 ] && ! [[ $1 =~ ^[0-9]+$ ]]; then
  target=$1
  shift
fi
seconds=${1:-60}
shift || true
out=$here/build/fuzz
source "$here/scripts/fuzz/targets.sh"
if [ "$target" = export_calls_fuzz ]; then
  bash "$here/scripts/fuzz/build_core.sh" "$out"
else
  bash "$here/scripts/fuzz/build.sh" "$out"
fi

# Seed the corpus with the kept inputs and a few written ones.
corpus=$out/corpus
if [ "$target" != docs_fuzz ]; then corpus=$out/corpus-$target; fi
mkdir -p "$corpus"
kept=$(fuzz_kept "$target")
if [ -n "$kept" ]; then cp -n "$kept"/* "$corpus/" 2>/dev/null || true; fi
fuzz_seed "$target" "$corpus"

cd "$out"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
exec "./$target" -max_total_time="$seconds" -max_len="$(fuzz_max_len "$target")" -timeout=30 -rss_limit_mb=4096 \
  -dict="$(fuzz_dict "$target")" "$@" "$corpus"
