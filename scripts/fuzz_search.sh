#!/usr/bin/env bash
# Builds the typed-search parser fuzzer with libFuzzer (AddressSanitizer and UBSan) and runs it
# over its kept corpus. Not part of the CMake build.
#
# Usage: scripts/fuzz_search.sh [seconds=60] [extra libFuzzer flags...]
# New inputs go to build/fuzz/search_corpus (seeded from core/store/fuzz/corpus/search_parse);
# an input that finds something belongs in that kept corpus, named after what it found.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
shift || true
out=$here/build/fuzz
mkdir -p "$out/search_corpus"

# clang 14 cannot compile libstdc++'s <expected>; scripts/fuzz/std_expected stands in for it.
flags=(-std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$here/scripts/fuzz/std_expected" -I"$here/core/store/include" -I"$here/core/store/src"
       -I"$here/core/sanitize/include" -I"$here/core/sanitize/src")
sources=("$here"/core/store/src/search/parse_*.cpp "$here/core/store/src/search/fts_terms.cpp"
         "$here/core/store/src/search/query.cpp" "$here/core/store/src/search_dates.cpp"
         "$here/core/sanitize/src/utf8.cpp" "$here/core/sanitize/src/fold.cpp" "$here/core/sanitize/src/fold_tables.cpp"
         "$here/core/store/fuzz/search_parse_fuzz.cpp")
existing=()
for s in "${sources[@]}"; do [ -f "$s" ] && existing+=("$s"); done
if [ ! -x "$out/search_parse_fuzz" ] || [ -n "$(find "${existing[@]}" "$here"/core/store/include -newer "$out/search_parse_fuzz" | head -1)" ]; then
  echo "fuzz: building search_parse_fuzz"
  clang++ "${flags[@]}" "${existing[@]}" -o "$out/search_parse_fuzz" -licuuc -licudata
fi
cp -n "$here"/core/store/fuzz/corpus/search_parse/* "$out/search_corpus/" 2>/dev/null || true
cd "$out"
exec ./search_parse_fuzz -max_total_time="$seconds" -max_len=2048 -timeout=10 "$@" search_corpus
