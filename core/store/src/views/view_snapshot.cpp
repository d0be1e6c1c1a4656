/*
 * Builds a thread list together with its index from id to position.
 */
#include "velmorant/store/views/view_snapshot.hpp"

#include <utility>

namespace velmorant::views {

Snapshot::Snapshot(std::uint64_t gen, std::vector<std::int64_t> list, std::uint32_t total_rows)
    : ids(std::move(list)), generation(gen), total(total_rows) {
  index.reserve(ids.size());
  // A repeated id keeps its last position: {5, 7, 5} maps 5 to 2.
  for (std::size_t p = 0; p < ids.size(); ++p) index.insert_or_assign(ids[p], static_cast<std::uint32_t>(p));
}

}  // namespace velmorant::views
