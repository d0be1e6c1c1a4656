// The sign bits of the stored vectors of the active model, held in memory for the coarse pass of a
// search by meaning: the nearest rows by Hamming distance, the candidates that the int8 pass then
// ranks. Scanning packed bits in memory takes a few milliseconds at 100k vectors, where the
// vector table's own scan reads every chunk from the database.
//
// The index follows the vector table: every commit that writes or deletes vectors names the rows
// (or says that many changed), and the next query reads those rows again before it answers. It is
// built ahead of the first search right after the store opens (`build`), or by the first query
// that finds none, and rebuilt whole when the active model changes or a bulk change is noted.
// Building reads every row's bits (about a second and a half at a million rows) outside the
// index's lock, so it never holds up a query: while one thread builds, `nearest_if_ready` waits
// for it a bounded time and then tells the others so (they run the coarse pass in the vector table
// instead), and `nearest` waits.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <condition_variable>
#include <set>
#include <shared_mutex>
#include <span>
#include <stop_token>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/search/held_array.hpp"
#include "velmorant/store/search/pending_ids.hpp"
#include "velmorant/store/search/row_slots.hpp"

namespace velmorant::search {

class CoarseIndex {
 public:
  static constexpr std::size_t kWords = 12;  // 768 bits
  using Bits = std::array<std::uint64_t, kWords>;

  // Every row of one model, as parallel arrays: what the store keeps between runs (and maps from
  // the file it kept them in, held_file.hpp).
  // Moved, never copied: the arrays may be the pages of the file kept at closing (112 MB at a
  // million vectors), which a copy would put in fresh memory.
  struct Held {
    std::int64_t model = 0;
    HeldArray<std::int64_t> rowids;
    HeldArray<std::int64_t> accounts;
    HeldArray<Bits> bits;

    Held() = default;
    Held(Held&&) noexcept = default;
    Held& operator=(Held&&) noexcept = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
  };

  // Called after a commit that wrote or deleted the vectors of these messages.
  void note_changed(const std::set<std::int64_t>& message_ids);
  // Called after a commit that changed vectors without naming them: the next query rebuilds.
  void note_all_changed();

  // Builds the index of the active model on `conn` unless it is built or being built: what the
  // first search by meaning would do, ahead of it. A requested `stop` ends the read early and leaves
  // the index to be built by the first query (the store is closing).
  // With `claimed`, the build that `claim` announced.
  [[nodiscard]] Status build(db::Connection& conn, std::stop_token stop = {}, bool claimed = false);
  // Marks the index as being built ahead of `build(..., true)` on another thread (the store does so
  // before it starts that thread), so that queries meanwhile run without it instead of building it
  // themselves; false when a build is under way already. `release` gives up a claim whose build
  // will not run.
  bool claim();
  void release();

  // The rows will come from what the store held when it last closed (`adopt`), not from a read
  // of every row: the changes noted from here on are the ones to read again. Call it before any
  // commit can note a change (the store does, before its writer starts).
  void expect_held();
  // With the claim held (`claim`): takes `held` as the rows when it is of the active model, then
  // reads again the rows that commits named since `expect_held`. Otherwise, or after a change too
  // large to name, builds the index from the table as `build` does.
  [[nodiscard]] Status adopt(db::Connection& conn, Held held, std::stop_token stop = {});
  // Indexes the rows by rowid, as the first change after a build or `adopt` needs, ahead of it
  // and outside the lock, and makes room for a query's distances (the warm-up calls it once the
  // rows are in).
  void prepare_slots();
  // Calls `use(held)` with the rows, brought up to date on `conn` first; not called while the
  // index is built or being built, nor when it would have to be built whole.
  [[nodiscard]] Status with_held(db::Connection& conn, const std::function<Status(const Held&)>& use);

  // The rowids of the `k` rows of `model_id` (of `account` when given) nearest to `bits` (96
  // bytes), nearest first, equal distances by rowid. Brings the index up to date on `conn` first,
  // waiting for a build under way on another thread.
  [[nodiscard]] Result<std::vector<std::int64_t>> nearest(db::Connection& conn, std::int64_t model_id,
                                                          std::optional<std::int64_t> account,
                                                          std::span<const std::uint8_t> bits, std::size_t k);
  // The same, but waiting at most `wait` for a build under way on another thread: nothing when
  // the index is still being built then.
  [[nodiscard]] Result<std::optional<std::vector<std::int64_t>>> nearest_if_ready(
      db::Connection& conn, std::int64_t model_id, std::optional<std::int64_t> account,
      std::span<const std::uint8_t> bits, std::size_t k, std::chrono::milliseconds wait = {});

  // Number of rows held (after the last query's catch-up).
  std::size_t size() const;
  // Whether the index holds the rows of `model_id` (it may still have changes to take in).
  bool built_for(std::int64_t model_id) const;

  // 96 bytes as the index holds them; other lengths are cut or padded with zero bits.
  static Bits pack(std::span<const std::uint8_t> bytes);

 private:
  // The rows, as parallel arrays; `slot` finds a rowid's place.
  struct Rows : Held {
    RowSlots slot;

    void put(std::int64_t rowid, std::int64_t account, const Bits& bits);
    void remove(std::int64_t rowid);
    // Fills `slot` from the arrays (filled without it).
    void index();
  };

  // Brings the index up to date for `model_id`; false (at once) while another thread builds it.
  // With `claimed`, this thread holds `building_` already.
  [[nodiscard]] Result<bool> catch_up(db::Connection& conn, std::int64_t model_id, std::stop_token stop,
                                      bool claimed = false, Held* given = nullptr);
  // `build` and `adopt`: the active model's index from `given` when it holds that model's rows.
  [[nodiscard]] Status build_from(db::Connection& conn, std::stop_token stop, bool claimed, Held* given);
  // Reads every row of `model_id` into `rows`; called without `rows_lock_`.
  [[nodiscard]] static Status read_all(db::Connection& conn, std::int64_t model_id, Rows& rows,
                                       std::stop_token stop);
  // Re-reads the rows of `changed`; called with `rows_lock_` held exclusively.
  [[nodiscard]] Status reread(db::Connection& conn, std::int64_t model_id, const std::set<std::int64_t>& changed);
  // The same into `rows`.
  [[nodiscard]] static Status reread_into(db::Connection& conn, std::int64_t model_id, Rows& rows,
                                          const std::set<std::int64_t>& changed);
  // Sizes the distances' array for `rows` rows (see `scratch_`).
  void make_scratch_present(std::size_t rows) const;
  [[nodiscard]] Result<std::vector<std::int64_t>> nearest_held(std::optional<std::int64_t> account,
                                                               std::span<const std::uint8_t> bits,
                                                               std::size_t k) const;

  // Changes noted since the last catch-up.
  PendingIds pending_{true};  // nothing is built yet

  // Queries hold the lock shared, catch-ups exclusively; a build holds it only to start and to
  // put its rows in place.
  mutable std::shared_mutex rows_lock_;
  std::optional<std::int64_t> model_;
  Rows rows_;
  // Under `rows_lock_`: whether a thread is reading the rows for a build, and the signal when it
  // ends.
  bool building_ = false;
  std::condition_variable_any built_;
  // Under `rows_lock_`: counts the changes of `rows_`.
  std::uint64_t generation_ = 0;
  // The distances of one query at a time (2 bytes a row), kept from query to query and made
  // present by `adopt` and `prepare_slots`, so that no query, the first one included, faults in
  // fresh memory for them (2 MB at a million rows); a query that finds them taken uses an array of
  // its own.
  mutable std::mutex scratch_lock_;
  mutable std::vector<std::uint16_t> scratch_;
};

}  // namespace velmorant::search
