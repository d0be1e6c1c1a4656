/*
 * Pairs the sorted rows with an index from thread to key, so a thread's position is found by
 * binary search.
 */
#include "velmorant/store/views/keyed_snapshot.hpp"

namespace velmorant {

KeyedSnapshot::KeyedSnapshot(std::uint64_t gen, std::vector<SnapshotRow> list) : generation(gen) {
  index.insert_rows(list);
  rows = KeyList(std::move(list));
}

std::optional<std::size_t> KeyedSnapshot::position_of(std::int64_t thread_id) const {
  if (index.empty()) return std::nullopt;
  const std::int64_t* key = index.find(thread_id);
  if (!key) return std::nullopt;
  const SnapshotRow target{*key, thread_id};
  const std::size_t at = rows.lower_bound(target);
  // lower_bound may land on another row, so the match is checked.
  if (at == rows.size() || rows[at] != target) return std::nullopt;
  return at;
}

}  // namespace velmorant
