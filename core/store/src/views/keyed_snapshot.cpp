#include "velmorant/store/views/keyed_snapshot.hpp"

#include <algorithm>

namespace velmorant {

KeyedSnapshot::KeyedSnapshot(std::uint64_t gen, std::vector<SnapshotRow> list)
    : rows(std::move(list)), generation(gen) {
  index.reserve(rows.size());
  for (const SnapshotRow& row : rows) index.insert_or_assign(row.thread_id, row.key);
}

std::optional<std::size_t> KeyedSnapshot::position_of(std::int64_t thread_id) const {
  if (index.empty()) return std::nullopt;
  auto found = index.find(thread_id);
  if (found == index.end()) return std::nullopt;
  const SnapshotRow target{found->second, thread_id};
  // Rows before the target in display order: a greater key, or the same key and a greater id.
  auto before = [](const SnapshotRow& row, const SnapshotRow& t) {
    return row.key > t.key || (row.key == t.key && row.thread_id > t.thread_id);
  };
  auto it = std::lower_bound(rows.begin(), rows.end(), target, before);
  if (it == rows.end() || *it != target) return std::nullopt;
  return static_cast<std::size_t>(it - rows.begin());
}

}  // namespace velmorant
