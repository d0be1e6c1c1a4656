// The ordered keys of a live list, kept in blocks of about a thousand, so that a row moving from
// deep in a list of a million to its top shifts one block and not the whole list. Positions,
// insertions, removals and searches cost a binary search over the blocks and one within a block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmorant {

struct SnapshotRow {
  std::int64_t key = 0;  // sort key (for a mailbox list, the list index row's last_msg_at)
  std::int64_t thread_id = 0;
  friend bool operator==(const SnapshotRow&, const SnapshotRow&) = default;
};

// Display order: the greater key first, then the greater thread id.
[[nodiscard]] inline bool comes_before(const SnapshotRow& a, const SnapshotRow& b) {
  return a.key > b.key || (a.key == b.key && a.thread_id > b.thread_id);
}

class KeyList {
 public:
  static constexpr std::size_t kBlock = 1024;

  // `block`: how many rows a block holds before it splits in two (at least 2).
  explicit KeyList(std::size_t block = kBlock) : block_(block < 2 ? 2 : block) {}
  // Takes the rows as given (the caller passes them in display order).
  KeyList(std::vector<SnapshotRow> rows, std::size_t block = kBlock);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const SnapshotRow& operator[](std::size_t pos) const;
  // The rows from `lo` up to (not including) `hi`.
  std::vector<SnapshotRow> slice(std::size_t lo, std::size_t hi) const;
  std::vector<SnapshotRow> all() const { return slice(0, size_); }

  // The first position whose row does not come before `row`.
  std::size_t lower_bound(const SnapshotRow& row) const;
  // The number of rows whose key is at least `key`.
  std::size_t count_at_or_after(std::int64_t key) const;

  // Inserts at its place in display order; gives the position.
  std::size_t insert(const SnapshotRow& row);
  void erase(std::size_t pos);

  // The memory the rows take, in bytes.
  std::size_t memory() const;

 private:
  // The block holding `pos` and the position within it.
  std::pair<std::size_t, std::size_t> locate(std::size_t pos) const;
  void restart_from(std::size_t block);

  std::size_t block_;
  std::size_t size_ = 0;
  std::vector<std::vector<SnapshotRow>> blocks_;
  std::vector<std::size_t> starts_;  // the list position of each block's first row
};

}  // namespace velmorant
