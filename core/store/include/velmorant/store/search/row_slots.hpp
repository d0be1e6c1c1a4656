// Where each rowid sits in the coarse index's arrays (coarse_index.hpp): an open-addressing table
// of positions, 4 bytes an entry and at most half full, whose keys are read from the arrays
// themselves: one allocation of a few bytes a row, where a node-based map made one allocation a row
// and took several times the memory and time to fill (docs/performance-history.md, "The first
// searches after opening").
//
// Every call takes the rowid array it indexes; it must hold the rowids the table was filled from,
// with the changes made through these calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmorant::search {

class RowSlots {
 public:
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  void clear();

  // Indexes every position of `rowids`; false (and empty) when a rowid is there twice.
  [[nodiscard]] bool fill(std::span<const std::int64_t> rowids);
  // The position of `rowid`.
  std::optional<std::size_t> find(std::span<const std::int64_t> rowids, std::int64_t rowid) const;
  // Indexes position `at`, whose rowid is not indexed yet.
  void insert(std::span<const std::int64_t> rowids, std::size_t at);
  // Forgets `rowid` (while `rowids` still holds it).
  void erase(std::span<const std::int64_t> rowids, std::int64_t rowid);
  // `rowid`, found at its old position in `rowids`, is at `at` from now on.
  void move(std::span<const std::int64_t> rowids, std::int64_t rowid, std::size_t at);

 private:
  static constexpr std::uint32_t kFree = 0xFFFFFFFFU;

  std::size_t home(std::int64_t rowid) const;
  // The entry holding `rowid`, or nothing.
  std::optional<std::size_t> entry_of(std::span<const std::int64_t> rowids, std::int64_t rowid) const;
  // Makes room for `n` entries at most half full, indexing `rowids` again when it grows.
  void room_for(std::span<const std::int64_t> rowids, std::size_t n);
  void place(std::span<const std::int64_t> rowids, std::size_t at);

  std::vector<std::uint32_t> table_;  // a power of two long, or empty
  std::size_t count_ = 0;
};

}  // namespace velmorant::search
