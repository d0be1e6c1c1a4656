#!/usr/bin/env bash
# Builds the fuzz targets (scripts/fuzz/build.sh) and runs the stored-document fuzzer.
# Usage: scripts/fuzz.sh [seconds=60] [extra libFuzzer flags...]
# Inputs that make it fail are written to build/fuzz/ as crash-* files; keep each one as a
# regression file in core/store/tests/data/json_regressions/ (the store tests replay them).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
shift || true
out=$here/build/fuzz
source "$here/scripts/fuzz/targets.sh"
bash "$here/scripts/fuzz/build.sh" "$out"

# Seed the corpus with the regression files and a few written documents.
mkdir -p "$out/corpus"
cp -n "$(fuzz_kept docs_fuzz)"/* "$out/corpus/" 2>/dev/null || true
fuzz_seed docs_fuzz "$out/corpus"

cd "$out"
exec ./docs_fuzz -max_total_time="$seconds" -max_len="$(fuzz_max_len docs_fuzz)" -timeout=10 \
  -dict="$(fuzz_dict docs_fuzz)" "$@" corpus
