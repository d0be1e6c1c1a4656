#!/usr/bin/env bash
# Builds the stored-document fuzzer with libFuzzer and AddressSanitizer and runs it.
# Usage: scripts/fuzz.sh [seconds=60] [extra libFuzzer flags...]
# Inputs that make it fail are written to build/fuzz/ as crash-* files; keep each one as a
# regression file in core/store/tests/data/json_regressions/ (the store tests replay them).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
shift || true
out=$here/build/fuzz
mkdir -p "$out/corpus"

# clang 14 cannot compile libstdc++'s <expected>; scripts/fuzz/std_expected stands in for it.
flags=(-std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$here/scripts/fuzz/std_expected" -I"$here/core/store/include" -I"$here/core/store/src"
       -I"$here/core/sanitize/include")
sources=("$here"/core/store/src/docs/*.cpp "$here/core/store/src/db.cpp" "$here"/core/sanitize/src/utf8.cpp
         "$here/core/store/fuzz/docs_fuzz.cpp")
if [ ! -x "$out/docs_fuzz" ] || [ -n "$(find "${sources[@]}" "$here"/core/store/include -newer "$out/docs_fuzz" | head -1)" ]; then
  echo "fuzz: building"
  clang++ "${flags[@]}" "${sources[@]}" -o "$out/docs_fuzz" $(pkg-config --libs sqlite3 fmt)
fi

# Seed the corpus with the regression files and a few written documents.
cp -n "$here"/core/store/tests/data/json_regressions/* "$out/corpus/" 2>/dev/null || true
printf '%s' '{"blocks":[{"block":"text","kind":{"kind":"bullet","level":1},"dir":"rtl","spans":[{"text":"Hi","bold":true,"color":"red"}]}]}' > "$out/corpus/seed-compose"
printf '%s' '{"-3":{"kind":"containers","ids":[4,17]},"9":{"kind":"draft","remote_id":null},"10":{"kind":"read","value":true}}' > "$out/corpus/seed-states"
printf '%s' '{"messages":{"1":{"triage":{"label":"a","confidence":0.5,"source":"s","model_ver":"m","decided_at":1,"reason":null},"correction":null}},"memory":[],"stats":[]}' > "$out/corpus/seed-undo"
printf '%s' '{"not":{"all":[{"from_domain":"x.org"},{"signal":{"in_cc":null}},{"thread_len_at_least":3}]}}' > "$out/corpus/seed-rule"
printf '%s' '{"op":"rename","label":12,"before":"Receipts"}' > "$out/corpus/seed-label"

cd "$out"
exec ./docs_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=10 -dict="$here/scripts/fuzz/json.dict" "$@" corpus
