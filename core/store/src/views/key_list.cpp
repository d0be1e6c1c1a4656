/*
 * Holds a sorted list of rows in blocks, so that an insert or erase shifts rows within one block
 * instead of the whole list. starts_[b] is the number of rows before block b, and searches pick a
 * block first and then a place inside it. Each change ends in restart_from, which brings the
 * starts back in line. No block may stay empty, because the searches read its last row.
 */
#include "velmorant/store/views/key_list.hpp"

#include <algorithm>
#include <tuple>

namespace velmorant {

// Cuts the rows up in the order given, without sorting: 5 rows with a block of 2 get the starts 0,
// 2 and 4.
KeyList::KeyList(std::vector<SnapshotRow> rows, std::size_t block) : KeyList(block) {
  size_ = rows.size();
  for (std::size_t at = 0; at < rows.size(); at += block_) {
    const std::size_t end = std::min(rows.size(), at + block_);
    blocks_.emplace_back(rows.begin() + static_cast<std::ptrdiff_t>(at), rows.begin() + static_cast<std::ptrdiff_t>(end));
    starts_.push_back(at);
  }
}

// Needs pos below size_. With starts 0, 2 and 4, position 3 has 4 as the first start above it, so
// it lies in block 1 at offset 1.
std::pair<std::size_t, std::size_t> KeyList::locate(std::size_t pos) const {
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), pos);
  const auto b = static_cast<std::size_t>(after - starts_.begin()) - 1;
  return {b, pos - starts_[b]};
}

const SnapshotRow& KeyList::operator[](std::size_t pos) const {
  const auto [b, i] = locate(pos);
  return blocks_[b][i];
}

std::vector<SnapshotRow> KeyList::slice(std::size_t lo, std::size_t hi) const {
  std::vector<SnapshotRow> out;
  hi = std::min(hi, size_);
  if (lo >= hi) return out;
  out.reserve(hi - lo);
  auto [b, i] = locate(lo);
  for (std::size_t left = hi - lo; left > 0; ++b, i = 0) {
    const std::size_t take = std::min(left, blocks_[b].size() - i);
    out.insert(out.end(), blocks_[b].begin() + static_cast<std::ptrdiff_t>(i),
               blocks_[b].begin() + static_cast<std::ptrdiff_t>(i + take));
    left -= take;
  }
  return out;
}

std::size_t KeyList::lower_bound(const SnapshotRow& row) const {
  // The first block whose last row does not come before `row` holds the place.
  const auto block = std::partition_point(blocks_.begin(), blocks_.end(),
                                          [&](const std::vector<SnapshotRow>& b) { return comes_before(b.back(), row); });
  if (block == blocks_.end()) return size_;
  const auto b = static_cast<std::size_t>(block - blocks_.begin());
  const auto in = std::lower_bound(block->begin(), block->end(), row, comes_before);
  return starts_[b] + static_cast<std::size_t>(in - block->begin());
}

// Relies on keys running from high to low: for 9, 7, 7, 4 and key 7 the answer is 3.
std::size_t KeyList::count_at_or_after(std::int64_t key) const {
  const auto block = std::partition_point(blocks_.begin(), blocks_.end(),
                                          [&](const std::vector<SnapshotRow>& b) { return b.back().key >= key; });
  if (block == blocks_.end()) return size_;
  const auto b = static_cast<std::size_t>(block - blocks_.begin());
  const auto in =
      std::partition_point(block->begin(), block->end(), [&](const SnapshotRow& r) { return r.key >= key; });
  return starts_[b] + static_cast<std::size_t>(in - block->begin());
}

std::size_t KeyList::insert(const SnapshotRow& row) {
  const std::size_t pos = lower_bound(row);
  if (blocks_.empty()) {
    blocks_.emplace_back();
    starts_.push_back(0);
  }
  std::size_t b = 0;
  std::size_t i = 0;
  if (pos == size_) {
    b = blocks_.size() - 1;
    i = blocks_[b].size();
  } else {
    std::tie(b, i) = locate(pos);
  }
  auto& block = blocks_[b];
  block.insert(block.begin() + static_cast<std::ptrdiff_t>(i), row);
  ++size_;
  // With block_ 2, a block reaching 4 rows becomes two of 2. The reference `block` may dangle once
  // blocks_ grows, so the upper half is copied out and the block cut first.
  if (block.size() >= 2 * block_) {
    std::vector<SnapshotRow> upper(block.begin() + static_cast<std::ptrdiff_t>(block_), block.end());
    block.resize(block_);
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b + 1), std::move(upper));
    // A placeholder; restart_from(b) below writes the real start.
    starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(b + 1), 0);
  }
  restart_from(b);
  return pos;
}

void KeyList::erase(std::size_t pos) {
  if (pos >= size_) return;
  const auto [b, i] = locate(pos);
  auto& block = blocks_[b];
  block.erase(block.begin() + static_cast<std::ptrdiff_t>(i));
  --size_;
  if (block.empty()) {
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
    starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(b));
  }
  restart_from(b);
}

// Trusts the starts before `block` and recomputes the rest. After erase drops the last block,
// `block` equals the block count and the loop does nothing.
void KeyList::restart_from(std::size_t block) {
  std::size_t at = block == 0 || block > blocks_.size() ? 0 : starts_[block - 1] + blocks_[block - 1].size();
  if (block > blocks_.size()) block = 0;
  for (std::size_t b = block; b < blocks_.size(); ++b) {
    starts_[b] = at;
    at += blocks_[b].size();
  }
}

std::size_t KeyList::memory() const {
  std::size_t bytes = blocks_.capacity() * sizeof(std::vector<SnapshotRow>) + starts_.capacity() * sizeof(std::size_t);
  for (const auto& b : blocks_) bytes += b.capacity() * sizeof(SnapshotRow);
  return bytes;
}

}  // namespace velmorant
