#!/usr/bin/python3
"""The figures of bench/compare_search.sh.

  compare_report.py indexed MESSAGES START END DB    notmuch's indexing: messages/s and size
  compare_report.py table OURS THEIRS LOADS STORE    per class, p50 and p95 of each side's calls
                                                     and their ratios, with the load over the
                                                     rounds, the store's contacts and how many
                                                     queries found the same threads
"""
import os
import sqlite3
import sys


def indexed(n, start, end, db):
    n, start, end = int(n), float(start), float(end)
    size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(db) for f in fs)
    print(f"notmuch indexed {n} messages in {end - start:.2f} s: {n / (end - start):.0f} messages/s; "
          f"database {size / 1e6:.1f} MB")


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


def table(ours_path, theirs_path, loads_path, store):
    ours, our_counts = read(ours_path)
    theirs, their_counts = read(theirs_path)
    loads = sorted(float(x) for x in open(loads_path))
    contacts = sqlite3.connect(f"file:{store}?mode=ro", uri=True).execute("SELECT count(*) FROM contact").fetchone()[0]
    print(f"load (1-minute average) over the rounds {loads[0]:.1f}-{loads[-1]:.1f}, median "
          f"{loads[len(loads) // 2]:.1f}; {contacts} contacts in the store")
    print("| pass | class | ours p50 / p95 ms | notmuch p50 / p95 ms | ratio p50 / p95 |")
    print("|---|---|---|---|---|")
    for label in ("first", "warm"):
        for cls in ("word", "pair", "phrase", "sender", "rare", "dates", "combined", "busiest", "all"):
            a, b = ours.get((label, cls)), theirs.get((label, cls))
            if not a or not b:
                continue
            print(f"| {label} | {cls} | {pct(a, 50):.1f} / {pct(a, 95):.1f} | {pct(b, 50):.1f} / {pct(b, 95):.1f} "
                  f"| {pct(a, 50) / pct(b, 50):.2f} / {pct(a, 95) / pct(b, 95):.2f} |")
    # Both sides list the queries in the corpus's order, each in its own syntax.
    pairs = list(zip(our_counts.values(), their_counts.values()))
    same = sum(1 for a, b in pairs if a == b)
    close = sum(1 for a, b in pairs if abs(a - b) <= 0.04 * max(a, b, 1))
    print(f"thread counts: the same for {same} of {len(our_counts)} queries, within 4% for {close}")


if __name__ == "__main__":
    if sys.argv[1] == "indexed":
        indexed(*sys.argv[2:6])
    else:
        table(*sys.argv[2:6])
