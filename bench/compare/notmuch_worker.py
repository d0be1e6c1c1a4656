#!/usr/bin/python3
"""notmuch's side of bench/compare_search.sh, through its own Python bindings (python3-notmuch2).

  notmuch_worker.py first DIR   every query once, in this fresh process, right after opening
  notmuch_worker.py warm DIR N  one unmeasured pass, then N passes in this process

Each query takes the 400 newest matching messages and collects their threads, as the store's
search does (its cut is the 400 newest matching messages); one line a call: pass, class, ms,
threads, query.
"""
import sys
import time

import notmuch2


def run(db, queries, label):
    for cls, _ours, theirs in queries:
        t0 = time.perf_counter()
        threads = set()
        for i, m in enumerate(db.messages(theirs, sort=notmuch2.Database.SORT.NEWEST_FIRST)):
            if i == 400:
                break
            threads.add(m.threadid)
        ms = (time.perf_counter() - t0) * 1000
        print(f"{label}\t{cls}\t{ms:.3f}\t{len(threads)}\t{theirs}")
    sys.stdout.flush()


def main():
    mode, folder = sys.argv[1], sys.argv[2]
    with open(f"{folder}/queries.tsv", encoding="utf-8") as f:
        queries = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    db = notmuch2.Database(path=f"{folder}/maildir", mode=notmuch2.Database.MODE.READ_ONLY,
                           config=notmuch2.Database.CONFIG.EMPTY)
    if mode == "first":
        run(db, queries, "first")
    else:
        run(db, queries, "settle")
        for _ in range(int(sys.argv[3])):
            run(db, queries, "warm")


if __name__ == "__main__":
    main()
