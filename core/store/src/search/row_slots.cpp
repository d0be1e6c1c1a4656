#include "velmorant/store/search/row_slots.hpp"

#include <algorithm>
#include <bit>

namespace velmorant::search {

void RowSlots::clear() {
  table_.clear();
  count_ = 0;
}

std::size_t RowSlots::home(std::int64_t rowid) const {
  const std::uint64_t h = static_cast<std::uint64_t>(rowid) * 0x9E3779B97F4A7C15ULL;
  return static_cast<std::size_t>(h >> (64 - std::countr_zero(table_.size())));
}

std::optional<std::size_t> RowSlots::entry_of(std::span<const std::int64_t> rowids, std::int64_t rowid) const {
  if (table_.empty()) return std::nullopt;
  const std::size_t mask = table_.size() - 1;
  for (std::size_t i = home(rowid);; i = (i + 1) & mask) {
    if (table_[i] == kFree) return std::nullopt;
    if (rowids[table_[i]] == rowid) return i;
  }
}

void RowSlots::place(std::span<const std::int64_t> rowids, std::size_t at) {
  const std::size_t mask = table_.size() - 1;
  std::size_t i = home(rowids[at]);
  while (table_[i] != kFree) i = (i + 1) & mask;
  table_[i] = static_cast<std::uint32_t>(at);
}

void RowSlots::room_for(std::span<const std::int64_t> rowids, std::size_t n) {
  if (n * 2 <= table_.size()) return;
  std::vector<std::uint32_t> old = std::move(table_);
  table_.assign(std::bit_ceil(std::max<std::size_t>(n * 2, 16)), kFree);
  for (std::uint32_t at : old)
    if (at != kFree) place(rowids, at);
}

bool RowSlots::fill(std::span<const std::int64_t> rowids) {
  clear();
  room_for(rowids, rowids.size());
  const std::size_t mask = table_.size() - 1;
  for (std::size_t at = 0; at < rowids.size(); ++at) {
    std::size_t i = home(rowids[at]);
    for (; table_[i] != kFree; i = (i + 1) & mask) {
      if (rowids[table_[i]] == rowids[at]) {
        clear();
        return false;
      }
    }
    table_[i] = static_cast<std::uint32_t>(at);
    ++count_;
  }
  return true;
}

std::optional<std::size_t> RowSlots::find(std::span<const std::int64_t> rowids, std::int64_t rowid) const {
  auto entry = entry_of(rowids, rowid);
  if (!entry) return std::nullopt;
  return table_[*entry];
}

void RowSlots::insert(std::span<const std::int64_t> rowids, std::size_t at) {
  room_for(rowids, count_ + 1);
  place(rowids, at);
  ++count_;
}

void RowSlots::erase(std::span<const std::int64_t> rowids, std::int64_t rowid) {
  auto entry = entry_of(rowids, rowid);
  if (!entry) return;
  // Backward shift: each entry after the hole that may move into it (its home is not between the
  // hole and itself, going round) does, so that every run of entries stays unbroken.
  const std::size_t mask = table_.size() - 1;
  std::size_t hole = *entry;
  for (std::size_t i = (hole + 1) & mask; table_[i] != kFree; i = (i + 1) & mask) {
    const std::size_t h = home(rowids[table_[i]]);
    const bool stays = hole <= i ? (hole < h && h <= i) : (hole < h || h <= i);
    if (stays) continue;
    table_[hole] = table_[i];
    hole = i;
  }
  table_[hole] = kFree;
  --count_;
}

void RowSlots::move(std::span<const std::int64_t> rowids, std::int64_t rowid, std::size_t at) {
  if (auto entry = entry_of(rowids, rowid)) table_[*entry] = static_cast<std::uint32_t>(at);
}

}  // namespace velmorant::search
