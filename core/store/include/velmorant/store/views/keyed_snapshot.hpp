// One generation of a live list as (sort key, thread id) rows in display order, with an index
// from thread id to key, so that a thread's position costs one hash lookup and one binary search.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "velmorant/store/views/key_list.hpp"
#include "velmorant/store/views/thread_key_index.hpp"

namespace velmorant {

struct KeyedSnapshot {
  // Display order: key descending, then thread id descending.
  KeyList rows;
  ThreadKeyIndex index;  // thread id -> key
  std::uint64_t generation = 0;

  KeyedSnapshot() = default;
  // Keeps `rows` as given (the caller passes them in display order) and indexes them; a later
  // row with the same id replaces the earlier index entry.
  KeyedSnapshot(std::uint64_t generation, std::vector<SnapshotRow> rows);

  // 0-based position of the thread in `rows`, if it is there.
  std::optional<std::size_t> position_of(std::int64_t thread_id) const;
};

}  // namespace velmorant
