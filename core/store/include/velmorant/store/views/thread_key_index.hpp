// From a thread id to its key in a live list: an open-addressing hash table in one flat array
// (linear probing, at most half full, removal by shifting the following entries back), so that
// indexing a list of a hundred thousand threads is one allocation instead of one per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "velmorant/store/views/key_list.hpp"

namespace velmorant {

class ThreadKeyIndex {
 public:
  ThreadKeyIndex() = default;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Makes room for `count` entries without growing again.
  void reserve(std::size_t count);
  void clear();

  // The key of `thread`, or null when it is not indexed.
  const std::int64_t* find(std::int64_t thread) const;
  bool contains(std::int64_t thread) const { return find(thread) != nullptr; }
  // The key of `thread`; std::out_of_range when it is not indexed.
  std::int64_t at(std::int64_t thread) const;
  void insert_or_assign(std::int64_t thread, std::int64_t key);
  // The same for each row in turn (a later row of a thread wins), fetching the slots a few rows
  // ahead so that a large list is indexed at memory speed rather than one cache miss per row.
  void insert_rows(std::span<const SnapshotRow> rows);
  // Whether `thread` was indexed.
  bool erase(std::int64_t thread);

  // The memory the table takes, in bytes.
  std::size_t memory() const { return slots_.capacity() * sizeof(Slot); }

 private:
  // The one id that cannot be stored in a slot marks a free one; that id is kept apart.
  static constexpr std::int64_t kFree = std::numeric_limits<std::int64_t>::min();
  struct Slot {
    std::int64_t thread = kFree;
    std::int64_t key = 0;
  };

  std::size_t home(std::int64_t thread) const;
  void grow_to(std::size_t capacity);

  std::vector<Slot> slots_;  // a power of two long, or empty
  std::size_t size_ = 0;
  std::optional<std::int64_t> free_id_key_;  // the key of thread kFree, when indexed
};

}  // namespace velmorant
