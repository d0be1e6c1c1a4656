// Merging the full-text index's segments. The index keeps its terms in segments on levels: every
// job that hands it text adds a small segment to the first level, and a level's segments are
// merged into one on the next level up. The index merges nothing on its own (its automatic
// merging is off since schema version 28): merging on its own, a write that crossed the index's
// threshold carried a merge of hundreds of pages, and an interactive write queued behind that job
// waited tens of milliseconds. Instead, background jobs end with a bounded share of merging
// (WriteTx::finish), which stops early for an interactive job that waits. A level that reaches 16
// segments all the same (the index's own crisis merge) is still merged at once inside the write.
//
// Merging by levels leaves a large mailbox's index in a few segments of very different sizes (a
// first sync of 1M messages: six, from 155 to 294,402 leaf pages), and every word a search looks
// up is looked up in each of them. Idle work then merges the whole index into one segment
// (`merge_whole`), once the segments beside the largest hold an eighth of its pages or more: the
// largest is written again at most once for each eighth of its size that new mail adds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "velmorant/store/foundation/db.hpp"

namespace velmorant::index_merge {

// Leaf pages one merge step may write.
inline constexpr int kStepPages = 16;

// The whole index is merged once the segments beside its largest hold 1/kWholeShare of its pages.
inline constexpr std::uint64_t kWholeShare = 8;

// Segments a level above the first may hold while a job leaves its share of merging for later
// (`may_merge_later`).
inline constexpr int kLaterLimit = 8;

// Runs merge steps inside the caller's transaction until no level holds as many segments as the
// index merges at once (4), or `budget` is spent, or `stop` says an interactive job waits (asked
// before every step: the first step runs unless one waits already). Gives whether the index was
// left fully merged. A merge that fails is undone to where it began (a savepoint) and reported;
// the caller's own writes stay.
[[nodiscard]] Result<bool> merge(db::Connection& conn, std::chrono::nanoseconds budget,
                                 const std::function<bool()>& stop = {});

// The index's segments on each level, first level first, read from its structure record (a 4-byte
// cookie, then varints: levels, segments, the write counter; per level the segments being merged,
// its segments, and each segment's id, first and last page, with five more values per segment in
// the record's second layout). Empty for an index that never held anything. A record that ends
// early or holds impossible counts is reported as damaged.
[[nodiscard]] Result<std::vector<int>> levels(db::Connection& conn);
// The same for another of the store's full-text indexes, named as in its CREATE VIRTUAL TABLE.
[[nodiscard]] Result<std::vector<int>> levels(db::Connection& conn, std::string_view index);

// One level of an index: its segments, and how many of them a merge under way takes in, with each
// segment's leaf pages.
struct Level {
  int segments = 0;
  int merging = 0;
  std::vector<std::uint64_t> pages;
};
// The levels of the index named `index`, first level first (as `levels`).
[[nodiscard]] Result<std::vector<Level>> structure(db::Connection& conn, std::string_view index);

// Whether idle work is to merge the whole index into one segment: more than one segment, and the
// segments beside the largest hold at least 1/kWholeShare of its leaf pages or a merge is under way.
[[nodiscard]] Result<bool> whole_merge_due(db::Connection& conn);

// Idle work's merging: `merge` first (which also carries on a whole merge begun before), then, while
// the whole index is due (`whole_merge_due`), a step that takes every segment into one merge, which
// the following steps carry on, until `budget` is spent or `stop` says an interactive job waits.
// Gives whether the index was left with nothing to merge. Failures as for `merge`.
[[nodiscard]] Result<bool> merge_whole(db::Connection& conn, std::chrono::nanoseconds budget,
                                       const std::function<bool()>& stop = {});

// Whether a background job that stores much new mail at once (a first sync's listings) may leave
// its share of merging for later: while no level above the first holds more than kLaterLimit
// segments. The first level the index merges on its own once it holds 16 segments of such jobs, a
// merge of a few thousand messages' terms, where merging in shares would write every term again
// on each level it climbs; a level above, left to reach 16, would be merged inside one job at once
// and hold the writer for seconds in a large mailbox. A record that cannot be read says no.
[[nodiscard]] bool may_merge_later(db::Connection& conn);

}  // namespace velmorant::index_merge
