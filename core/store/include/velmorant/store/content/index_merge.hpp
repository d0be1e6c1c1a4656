// Merging the full-text index's segments. The index keeps its terms in segments on levels: every
// job that hands it text adds a small segment to the first level, and a level's segments are
// merged into one on the next level up. The index merges nothing on its own (its automatic
// merging is off since schema version 28): merging on its own, a write that crossed the index's
// threshold carried a merge of hundreds of pages, and an interactive write queued behind that job
// waited tens of milliseconds. Instead, background jobs end with a bounded share of merging
// (WriteTx::finish), which stops early for an interactive job that waits. A level that reaches 16
// segments all the same (the index's own crisis merge) is still merged at once inside the write.
#pragma once

#include <chrono>
#include <functional>

#include "velmorant/store/foundation/db.hpp"

namespace velmorant::index_merge {

// Leaf pages one merge step may write.
inline constexpr int kStepPages = 16;

// Runs merge steps inside the caller's transaction until no level holds as many segments as the
// index merges at once (4), or `budget` is spent, or `stop` says an interactive job waits (asked
// before every step: the first step runs unless one waits already). Gives whether the index was
// left fully merged. A merge that fails is undone to where it began (a savepoint) and reported;
// the caller's own writes stay.
[[nodiscard]] Result<bool> merge(db::Connection& conn, std::chrono::nanoseconds budget,
                                 const std::function<bool()>& stop = {});

}  // namespace velmorant::index_merge
