#!/usr/bin/env bash
# Indexing rounds of the search comparison's corpora on the first sync's path, alone: in each of
# ROUNDS rounds, every corpus stored again by `velmorant_search_worker index` (a first sync's
# listings, then the idle merging; bench/compare/search_worker.cpp), one line a run with the load
# just before it, then per corpus the median, lowest and highest messages/s, the writer's CPU a
# message and its waits for the log's catch-ups, and `notmuch new`'s figure kept beside the corpus
# by bench/compare_search.sh (measured when the corpus was first indexed; say when in a report).
# The corpora are those of bench/compare_search.sh in build/compare (made there when missing);
# each run leaves the store there as compare_search.sh's own index step does.
#
# Usage: bench/compare_index.sh [messages] [rounds] [corpus ...]
#   corpus: words or mailbox-PEOPLE; by default words, mailbox-3000 and mailbox-50000
# With VELMORANT_WORKER set to a velmorant_search_worker already built, that one runs (no build).
set -euo pipefail
default_rounds=5
source "$(dirname "${BASH_SOURCE[0]}")/compare/corpora.sh"

worker=${VELMORANT_WORKER:-}
[ -n "$worker" ] || build_worker

dir_of() {
  if [ "$1" = words ]; then echo "$build/search-$messages"; else echo "$build/$1-$messages"; fi
}

for name in "${corpora[@]}"; do
  corpus=$(dir_of "$name")
  if [ ! -f "$corpus/queries.tsv" ]; then
    rm -rf "$corpus"
    if [ "$name" = words ]; then "$worker" generate "$corpus" "$messages"; else "$worker" generate "$corpus" "$messages" "${name#mailbox-}"; fi
  fi
done

runs=$(mktemp)
trap 'rm -f "$runs"' EXIT
for round in $(seq "$rounds"); do
  for name in "${corpora[@]}"; do
    load=$(cut -d' ' -f1 /proc/loadavg)
    line=$("$worker" index "$(dir_of "$name")")
    printf '%s\t%s\t%s\t%s\n' "$round" "$name" "$load" "$line" | tee -a "$runs"
  done
done

for name in "${corpora[@]}"; do
  notmuch=$(cat "$(dir_of "$name")/notmuch-index.txt" 2>/dev/null || true)
  python3 - "$runs" "$name" "$notmuch" <<'EOF'
import re, statistics, sys
runs, name, notmuch = sys.argv[1], sys.argv[2], sys.argv[3]
rates, writer, waits, loads = [], [], [], []
for line in open(runs):
    _, corpus, load, text = line.rstrip("\n").split("\t", 3)
    if corpus != name:
        continue
    rates.append(float(re.search(r"([0-9]+) messages/s", text).group(1)))
    writer.append(float(re.search(r"writer ([0-9.]+) us", text).group(1)))
    waits.append(float(re.search(r"catch-ups [0-9]+ times, ([0-9.]+) s", text).group(1)))
    loads.append(float(load))
print(f"{name}: {len(rates)} rounds at load {min(loads):.1f}-{max(loads):.1f}: median {statistics.median(rates):.0f} "
      f"messages/s (lowest {min(rates):.0f}, highest {max(rates):.0f}); writer CPU a message median "
      f"{statistics.median(writer):.1f} us; waits for the log's catch-ups median {statistics.median(waits):.2f} s "
      f"(longest {max(waits):.2f} s)")
theirs = re.search(r"([0-9]+) messages/s", notmuch)
if theirs:
    rate = float(theirs.group(1))
    print(f"  beside {notmuch.strip()}: median {statistics.median(rates) / rate:.2f}x, lowest round {min(rates) / rate:.2f}x")
EOF
done
