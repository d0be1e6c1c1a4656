#!/usr/bin/env bash
# Builds the fuzz targets (scripts/fuzz/build.sh) and runs the HTML ones, each for the given
# number of seconds. Not part of the CMake build; the tests run every target briefly
# (scripts/fuzz_check.sh).
#
# Usage: scripts/fuzz_html.sh [seconds-per-target] [target...]
#   targets: sanitize (the display sanitiser), html_to_text, stylesheet (the CSS rules); default:
#   all three.
# Corpora and crash inputs stay under build/fuzz/. An input that finds something belongs in
# core/sanitize/tests/data/fuzz/ (named after what it found), where a test replays it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(sanitize html_to_text stylesheet); fi
out=$here/build/fuzz
source "$here/scripts/fuzz/targets.sh"
bash "$here/scripts/fuzz/build.sh" "$out"

for target in "${targets[@]}"; do
  name=${target}_fuzz
  corpus=$out/corpus-$target
  artifacts=$out/artifacts-$target/
  mkdir -p "$corpus" "$artifacts"
  kept=$(fuzz_kept "$name")
  if [ -n "$kept" ]; then cp -n "$kept"/* "$corpus"/ 2>/dev/null || true; fi
  fuzz_seed "$name" "$corpus"
  echo "fuzz: running $target for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    "$out/$name" "$corpus" -artifact_prefix="$artifacts" -max_total_time="$seconds" -rss_limit_mb=4096 \
      -dict="$(fuzz_dict "$name")" -timeout=20 -max_len="$(fuzz_max_len "$name")" -print_final_stats=1 2>&1 | tail -n 15
done
