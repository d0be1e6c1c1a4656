// One state of a live list: its thread ids in display order, an index from thread id to position,
// the generation that tells one state from the next, and the total the view reports, which is
// kept apart from the number of ids.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace velmorant::views {

struct Snapshot {
  std::vector<std::int64_t> ids;
  std::unordered_map<std::int64_t, std::uint32_t> index;  // thread id -> position; a repeated id keeps its last
  std::uint64_t generation = 0;
  std::uint32_t total = 0;

  Snapshot() = default;
  // Takes the ids over unchanged and indexes them (the index is sized once for all of them).
  Snapshot(std::uint64_t generation, std::vector<std::int64_t> ids, std::uint32_t total);
};

}  // namespace velmorant::views
