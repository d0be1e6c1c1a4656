#!/usr/bin/env bash
# The store's search beside notmuch (Debian's notmuch 0.37 with Xapian, through its Python
# bindings), the mail search a Linux user would otherwise pick, on one generated corpus
# (bench/compare/search_worker.cpp: English and Arabic words and senders drawn by Zipf laws, four
# years of dates, threads, unread marks, attachments, two folders):
#   - indexing: `notmuch new` over the corpus as a maildir, and the same messages as provider pages
#     of 100 through the first sync's page operation into a new store; messages/s and the index's
#     size on disk;
#   - the same 40 queries (words, pairs, phrases, senders, date ranges, and those with a folder, the
#     unread mark or an attachment), each taking the 400 newest matches and their threads: a first
#     pass in each of ROUNDS fresh processes (opened just before), and ROUNDS warm passes in one
#     process after an unmeasured one. Per class: p50 and p95 of the calls, ours against theirs.
# The corpus, the store and notmuch's database are kept in build/compare/search-MESSAGES, so only
# the first run pays for them (remove the folder to index again). Dates are UTC on both sides.
#
# Usage: bench/compare_search.sh [messages] [rounds]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
messages=${1:-100000}
rounds=${2:-8}
build=$here/build/compare
corpus=$build/search-$messages
mkdir -p "$build"
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here}
export TZ=UTC

VELMORANT_SETUP_PEERS=1 bash "$here/scripts/setup.sh" "$build/release" >/dev/null
cmake -S "$here" -B "$build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORANT_TESTS=OFF \
  -DVELMORANT_SANITIZE=OFF -DVELMORANT_BENCH=ON >/dev/null
cmake --build "$build/release" -j "${VELMORANT_JOBS:-3}" --target velmorant_search_worker >/dev/null
worker=$build/release/bench/velmorant_search_worker
python=/usr/bin/python3

echo "compare: load $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
if [ ! -f "$corpus/queries.tsv" ]; then
  rm -rf "$corpus"
  "$worker" generate "$corpus" "$messages"
fi

export NOTMUCH_CONFIG=$corpus/notmuch-config
cat >"$NOTMUCH_CONFIG" <<EOF
[database]
path=$corpus/maildir
[new]
tags=unread;inbox;
[maildir]
synchronize_flags=true
EOF
if [ ! -d "$corpus/maildir/.notmuch" ]; then
  start=$(date +%s.%N)
  notmuch new --quiet
  end=$(date +%s.%N)
  "$python" - "$messages" "$start" "$end" "$corpus/maildir/.notmuch" >"$corpus/notmuch-index.txt" <<'EOF'
import os, sys
n, start, end, db = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(db) for f in fs)
print(f"notmuch indexed {n} messages in {end - start:.2f} s: {n / (end - start):.0f} messages/s; database {size / 1e6:.1f} MB")
EOF
fi
if [ ! -d "$corpus/store" ]; then "$worker" index "$corpus" >"$corpus/store-index.txt"; fi
cat "$corpus/store-index.txt" "$corpus/notmuch-index.txt"

ours=$corpus/ours.tsv
theirs=$corpus/theirs.tsv
"$worker" query "$corpus" "$rounds" >"$ours"
: >"$theirs"
for _ in $(seq "$rounds"); do "$python" "$here/bench/compare/notmuch_worker.py" first "$corpus" >>"$theirs"; done
"$python" "$here/bench/compare/notmuch_worker.py" warm "$corpus" "$rounds" >>"$theirs"
echo "compare: load $(cut -d' ' -f1-3 /proc/loadavg) at the end"

"$python" - "$ours" "$theirs" <<'EOF'
import statistics, sys
def read(path):
    rows = {}
    counts = {}
    for line in open(path, encoding="utf-8"):
        label, cls, ms, threads, query = line.rstrip("\n").split("\t", 4)
        if label == "settle":
            continue
        rows.setdefault((label, cls), []).append(float(ms))
        rows.setdefault((label, "all"), []).append(float(ms))
        counts[query] = int(threads)
    return rows, counts
def pct(xs, p):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(len(xs) * p / 100))]
ours, our_counts = read(sys.argv[1])
theirs, their_counts = read(sys.argv[2])
print("| pass | class | ours p50 / p95 ms | notmuch p50 / p95 ms | ratio p50 / p95 |")
print("|---|---|---|---|---|")
for label in ("first", "warm"):
    for cls in ("word", "pair", "phrase", "sender", "dates", "combined", "all"):
        a, b = ours.get((label, cls)), theirs.get((label, cls))
        if not a or not b:
            continue
        print(f"| {label} | {cls} | {pct(a, 50):.1f} / {pct(a, 95):.1f} | {pct(b, 50):.1f} / {pct(b, 95):.1f} "
              f"| {pct(a, 50) / pct(b, 50):.2f} / {pct(a, 95) / pct(b, 95):.2f} |")
same = sum(1 for a, b in zip(our_counts.values(), their_counts.values()) if a == b)
close = sum(1 for a, b in zip(our_counts.values(), their_counts.values()) if abs(a - b) <= 0.04 * max(a, b, 1))
print(f"thread counts: the same for {same} of {len(our_counts)} queries, within 4% for {close}")
EOF
