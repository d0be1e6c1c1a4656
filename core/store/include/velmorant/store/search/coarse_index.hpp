// The sign bits of the stored vectors of the active model, held in memory for the coarse pass of a
// search by meaning: the nearest rows by Hamming distance, the candidates that the int8 pass then
// ranks. Scanning packed bits in memory takes a few milliseconds at 100k vectors, where the
// vector table's own scan reads every chunk from the database.
//
// The index follows the vector table: every commit that writes or deletes vectors names the rows
// (or says that many changed), and the next query reads those rows again before it answers. It is
// built on first use and rebuilt whole when the active model changes or a bulk change is noted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/search/pending_ids.hpp"

namespace velmorant::search {

class CoarseIndex {
 public:
  static constexpr std::size_t kWords = 12;  // 768 bits
  using Bits = std::array<std::uint64_t, kWords>;

  // Called after a commit that wrote or deleted the vectors of these messages.
  void note_changed(const std::set<std::int64_t>& message_ids);
  // Called after a commit that changed vectors without naming them: the next query rebuilds.
  void note_all_changed();

  // The rowids of the `k` rows of `model_id` (of `account` when given) nearest to `bits` (96
  // bytes), nearest first, equal distances by rowid. Brings the index up to date on `conn` first.
  [[nodiscard]] Result<std::vector<std::int64_t>> nearest(db::Connection& conn, std::int64_t model_id,
                                                          std::optional<std::int64_t> account,
                                                          std::span<const std::uint8_t> bits, std::size_t k);

  // Number of rows held (after the last query's catch-up).
  std::size_t size() const;

  // 96 bytes as the index holds them; other lengths are cut or padded with zero bits.
  static Bits pack(std::span<const std::uint8_t> bytes);

 private:
  [[nodiscard]] Status catch_up(db::Connection& conn, std::int64_t model_id);
  [[nodiscard]] Status rebuild(db::Connection& conn, std::int64_t model_id);
  void put(std::int64_t rowid, std::int64_t account, const Bits& bits);
  void remove(std::int64_t rowid);

  // Changes noted since the last catch-up.
  PendingIds pending_{true};  // nothing is built yet

  // The rows, as parallel arrays; `slot` finds a rowid's place. Queries hold the lock shared,
  // catch-ups exclusively.
  mutable std::shared_mutex rows_lock_;
  std::optional<std::int64_t> model_;
  std::vector<std::int64_t> rowids_;
  std::vector<std::int64_t> accounts_;
  std::vector<Bits> bits_;
  std::unordered_map<std::int64_t, std::size_t> slot_;
};

}  // namespace velmorant::search
