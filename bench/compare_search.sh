#!/usr/bin/env bash
# The store's search beside notmuch (Debian's notmuch 0.37 with Xapian, through its Python
# bindings), the mail search a Linux user would otherwise pick, on generated corpora, each given to
# both as the same messages:
#   - words: bench/compare/search_worker.cpp's, English and Arabic words and senders drawn by Zipf
#     laws, four years of dates, threads, unread marks, attachments, two folders;
#   - mailbox-PEOPLE: a second corpus made apart from it (bench/compare/mailbox_corpus.cpp), the
#     shapes of a personal mailbox: correspondents by display name with Zipf-sized shares of the
#     mail, copies to others so that the address book holds about PEOPLE contacts, topics whose
#     words go together, replies that quote, six years of dates, Sent, flags.
# For each:
#   - indexing: `notmuch new` over the corpus as a maildir, and the same messages as a first sync's
#     listings page them (the last 90 days in pages of 50 then 100, the older mail in the full
#     listing's pages of 500) stored into a new store as the first sync stores them, then merged as
#     its idle work merges; messages/s, the index's size on disk, the writer's CPU a message and
#     the time it waited for the log's catch-ups (which a disk kept busy by other programs lengthens:
#     a round that waited much says so); bench/compare_index.sh runs rounds of our indexing alone;
#   - the same queries (words, pairs, phrases, senders, rare items, date ranges, and those with a
#     sender, dates, a folder, a mark or an attachment; on the mailbox corpora also words beside the
#     busiest sender, class `busiest`), each taking the 400 newest matches and
#     their threads. In each of ROUNDS rounds, ours then theirs: a first pass in a fresh process
#     (opened just before), then an unmeasured pass and a warm one in the same process. Per class:
#     p50 and p95 of the calls, ours against theirs, and the load over the rounds.
# Each corpus, its store and notmuch's database are kept in build/compare/search-MESSAGES (words)
# and build/compare/mailbox-PEOPLE-MESSAGES, so only the first run pays for them (remove the folder
# to index again). The store as the first sync closed it is kept beside it (store-synced) and
# copied back before each of our processes, so that each opens what a user's next start opens.
# Dates are UTC on both sides.
#
# Usage: bench/compare_search.sh [messages] [rounds] [corpus ...]
#   corpus: words or mailbox-PEOPLE; by default words, mailbox-3000 and mailbox-50000
# With VELMORANT_COMPARE_BEFORE set to another build's velmorant_search_worker (the build before a
# change), that build indexes the same messages into a store of its own (DIR-before, the maildir
# shared) and runs its passes in the same rounds, beside ours; its table follows ours. With
# VELMORANT_COMPARE_THREADS naming a file, the worker adds every call's threads to it in order (give
# the build before another file through a wrapper, and compare the two).
set -euo pipefail
default_rounds=8
source "$(dirname "${BASH_SOURCE[0]}")/compare/corpora.sh"

VELMORANT_SETUP_PEERS=1 bash "$here/scripts/setup.sh" "$build/release" >/dev/null
build_worker
python=/usr/bin/python3

compare_corpus() {
  local name=$1 corpus
  if [ "$name" = words ]; then corpus=$build/search-$messages; else corpus=$build/$name-$messages; fi
  echo
  echo "corpus $name, $messages messages: load $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
  if [ ! -f "$corpus/queries.tsv" ]; then
    rm -rf "$corpus"
    if [ "$name" = words ]; then
      "$worker" generate "$corpus" "$messages"
    else
      "$worker" generate "$corpus" "$messages" "${name#mailbox-}"
    fi
  fi

  export NOTMUCH_CONFIG=$corpus/notmuch-config
  printf '[database]\npath=%s\n[new]\ntags=unread;inbox;\n[maildir]\nsynchronize_flags=true\n' \
    "$corpus/maildir" >"$NOTMUCH_CONFIG"
  if [ ! -d "$corpus/maildir/.notmuch" ]; then
    local start end
    start=$(date +%s.%N)
    notmuch new --quiet
    end=$(date +%s.%N)
    "$python" "$here/bench/compare/compare_report.py" indexed "$messages" "$start" "$end" \
      "$corpus/maildir/.notmuch" >"$corpus/notmuch-index.txt"
  fi
  if [ ! -d "$corpus/store" ]; then "$worker" index "$corpus" >"$corpus/store-index.txt"; fi
  cat "$corpus/store-index.txt" "$corpus/notmuch-index.txt"

  local before=${VELMORANT_COMPARE_BEFORE:-} earlier=$corpus-before
  if [ -n "$before" ] && [ ! -d "$earlier/store" ]; then
    rm -rf "$earlier"
    mkdir -p "$earlier"
    ln -s "$corpus/maildir" "$earlier/maildir"
    cp "$corpus/queries.tsv" "$earlier/"
    if [ -f "$corpus/corpus.txt" ]; then cp "$corpus/corpus.txt" "$earlier/"; fi
    "$before" index "$earlier" >"$earlier/store-index.txt"
  fi
  [ -z "$before" ] || cat "$earlier/store-index.txt"

  local ours=$corpus/ours.tsv theirs=$corpus/theirs.tsv loads=$corpus/loads.txt
  : >"$ours"
  : >"$theirs"
  : >"$loads"
  [ -z "$before" ] || : >"$earlier/ours.tsv"
  for _ in $(seq "$rounds"); do
    cut -d' ' -f1 /proc/loadavg >>"$loads"
    "$worker" query "$corpus" 1 >>"$ours"
    [ -z "$before" ] || "$before" query "$earlier" 1 >>"$earlier/ours.tsv"
    "$python" "$here/bench/compare/notmuch_worker.py" first "$corpus" >>"$theirs"
    "$python" "$here/bench/compare/notmuch_worker.py" warm "$corpus" 1 >>"$theirs"
  done
  cut -d' ' -f1 /proc/loadavg >>"$loads"
  "$python" "$here/bench/compare/compare_report.py" table "$ours" "$theirs" "$loads" "$corpus/store/velmorant.sqlite"
  if [ -n "$before" ]; then
    echo "the build before ($before), in the same rounds:"
    "$python" "$here/bench/compare/compare_report.py" table "$earlier/ours.tsv" "$theirs" "$loads" \
      "$corpus/store/velmorant.sqlite"
  fi
}

for name in "${corpora[@]}"; do compare_corpus "$name"; done
