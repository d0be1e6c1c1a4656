// The reader pool: four read-only connections, each behind its own lock. Reads take one
// connection for the length of their query and give it back before converting anything further.
// Only the first is opened with the store; the others open the first time a read needs them, so a
// program that reads on one thread at a time (most launches) never pays for them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/poison.hpp"

namespace velmorant {

namespace search {
class CoarseIndex;
class DateIndex;
}

struct ReaderSlot {
  PoisonMutex lock;
  // Set while the warm-up holds this slot for one short step (with_first_reader): a read that
  // finds the slot taken then waits for it instead of taking, and perhaps opening, another. A
  // count: the warm-up's two threads both take steps, and one's end must not clear the other's.
  std::atomic<int> warming{0};
  // Reads waiting for such a step: the warm-up lets them have the slot before its next step.
  std::atomic<int> waiting{0};
  // Empty until the first read on this slot (see slot_connection).
  std::unique_ptr<db::Connection> conn;
};

struct ReaderPool {
  std::vector<std::unique_ptr<ReaderSlot>> slots;
  std::atomic<std::uint64_t> counter{0};
  // The stored vectors' sign bits in memory, shared by the readers' searches by meaning; none
  // where the pool was made without a store.
  std::shared_ptr<search::CoarseIndex> coarse;
  // The messages' dates by id, for the text search's cut to the newest matches.
  std::shared_ptr<search::DateIndex> dates;
  // The database file, for reads that keep their transaction open past one call (held_read.hpp);
  // empty where the pool was made without a store (such reads then cannot be made).
  std::string db_path;
  // The idle connections of those reads, kept for the next one.
  struct Spares {
    PoisonMutex lock;
    std::vector<std::unique_ptr<db::Connection>> conns;
    // One is being opened ahead of the next held read (read::prepare_held_read): a held read
    // that finds none idle waits for it on `prepared` instead of opening a second one itself.
    bool preparing = false;
    std::condition_variable prepared;
  };
  std::shared_ptr<Spares> spares = std::make_shared<Spares>();
};

namespace read {

// Opens one read-only connection with the store's settings ("PRAGMA query_only = 1" last).
[[nodiscard]] Result<std::unique_ptr<db::Connection>> open_reader(const std::string& db_path);

// The connection of `slot`, whose lock the caller holds: opened on first use with the store's
// settings and sharing the first slot's file health.
[[nodiscard]] Result<db::Connection*> slot_connection(ReaderPool& pool, ReaderSlot& slot);
// Makes `conn`, opened beside the pool, share the store's file health (that of the first slot,
// which opens with the store).
void share_pool_health(const ReaderPool& pool, db::Connection& conn);

// Runs `op(db::Connection&)` on one reader connection and returns its result (a Result<T>).
// Takes the first slot free without waiting, in the pool's order, skipping poisoned ones; when all
// are busy it waits on a slot taken in turn ("reader lock poisoned" if that one is poisoned).
// Reads made one after another (a list paged screen by screen) so run on the same connection: each
// connection maps the file on its own, and a page read through the maps of all four in turn was
// faulted in four times and counted four times in the program's resident set.
template <class Op>
auto with_reader(ReaderPool& pool, Op&& op) -> std::invoke_result_t<Op&, db::Connection&> {
  const std::size_t n = pool.slots.size();
  if (n == 0) return std::unexpected(CoreError::store("store is closed"));
  for (std::size_t i = 0; i < n; ++i) {
    ReaderSlot& slot = *pool.slots[i];
    PoisonGuard guard(slot.lock, std::try_to_lock);
    if (!guard.owns_lock()) {
      if (slot.warming.load(std::memory_order_acquire) == 0) continue;
      slot.waiting.fetch_add(1, std::memory_order_acq_rel);
      guard.lock().lock();
      slot.waiting.fetch_sub(1, std::memory_order_acq_rel);
    }
    if (guard.poisoned()) continue;
    auto conn = slot_connection(pool, slot);
    if (!conn) return std::unexpected(conn.error());
    return op(**conn);
  }
  const std::uint64_t start = pool.counter.fetch_add(1, std::memory_order_relaxed);
  ReaderSlot& slot = *pool.slots[start % n];
  PoisonGuard guard(slot.lock);
  if (guard.poisoned()) return std::unexpected(CoreError::store("reader lock poisoned"));
  auto conn = slot_connection(pool, slot);
  if (!conn) return std::unexpected(conn.error());
  return op(**conn);
}

// Runs `op(db::Connection&)` on the pool's first connection, the one reads take first when none
// other is busy, waiting for it while a read holds it; reads that want it meanwhile wait for `op`
// instead of taking another connection. For the warm-up's short steps, which map that
// connection's pages ahead of the first reads (search/warm_pages.hpp): `op` should take a
// millisecond or so.
template <class Op>
auto with_first_reader(ReaderPool& pool, Op&& op) -> std::invoke_result_t<Op&, db::Connection&> {
  if (pool.slots.empty()) return std::unexpected(CoreError::store("store is closed"));
  ReaderSlot& slot = *pool.slots.front();
  // A read that waited for the last step goes first: the mutex alone would let this thread,
  // already running, take it again step after step.
  while (slot.waiting.load(std::memory_order_acquire) > 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
  PoisonGuard guard(slot.lock);
  if (guard.poisoned()) return std::unexpected(CoreError::store("reader lock poisoned"));
  struct Warming {
    std::atomic<int>& count;
    explicit Warming(std::atomic<int>& c) : count(c) { count.fetch_add(1, std::memory_order_acq_rel); }
    ~Warming() { count.fetch_sub(1, std::memory_order_acq_rel); }
    Warming(const Warming&) = delete;
    Warming& operator=(const Warming&) = delete;
  } warming(slot.warming);
  auto conn = slot_connection(pool, slot);
  if (!conn) return std::unexpected(conn.error());
  auto result = op(**conn);
  // Let go before the mark clears: a read that found the slot taken until now waits and gets it.
  guard.unlock();
  return result;
}

// Runs `sql` with `args` bound in order on a reader and returns column 0 of the first row as a
// count; a negative value counts as 0 and a statement without a row fails.
template <class... Args>
[[nodiscard]] Result<std::uint64_t> query_count(ReaderPool& pool, std::string_view sql, const Args&... args) {
  return with_reader(pool, [&](db::Connection& conn) -> Result<std::uint64_t> {
    auto st = conn.prepare(sql);
    if (!st) return std::unexpected(st.error());
    st->bind_all(args...);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(CoreError::store("query returned no rows"));
    auto v = st->get_int64(0);
    if (!v) return std::unexpected(v.error());
    return *v < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(*v);
  });
}

// Runs `sql` with `args` on a reader and returns every row's (column 0, column 1) as (id, remote
// id), in result order. A NULL in either column fails the read.
template <class... Args>
[[nodiscard]] Result<std::vector<std::pair<std::int64_t, std::string>>> query_id_remote_pairs(
    ReaderPool& pool, std::string_view sql, const Args&... args) {
  using Pairs = std::vector<std::pair<std::int64_t, std::string>>;
  return with_reader(pool, [&](db::Connection& conn) -> Result<Pairs> {
    auto st = conn.prepare(sql);
    if (!st) return std::unexpected(st.error());
    st->bind_all(args...);
    Pairs out;
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return out;
      auto id = st->get_int64(0);
      if (!id) return std::unexpected(id.error());
      auto remote = st->get_text(1);
      if (!remote) return std::unexpected(remote.error());
      out.emplace_back(*id, std::move(*remote));
    }
  });
}

}  // namespace read

namespace text {
// `value`, unless `other` is present and equal to it byte for byte.
inline std::optional<std::string> unless_same(const std::optional<std::string>& value,
                                              const std::optional<std::string>& other) {
  if (!value || (other && *other == *value)) return std::nullopt;
  return value;
}
}  // namespace text

}  // namespace velmorant
