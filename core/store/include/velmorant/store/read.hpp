// The reader pool: four read-only connections, each behind its own lock. Reads take one
// connection for the length of their query and give it back before converting anything further.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "velmorant/store/db.hpp"
#include "velmorant/store/error.hpp"
#include "velmorant/store/poison.hpp"

namespace velmorant {

struct ReaderSlot {
  PoisonMutex lock;
  std::unique_ptr<db::Connection> conn;
};

struct ReaderPool {
  std::vector<std::unique_ptr<ReaderSlot>> slots;
  std::atomic<std::uint64_t> counter{0};
};

namespace read {

// Opens one read-only connection with the store's settings ("PRAGMA query_only = 1" last).
[[nodiscard]] Result<std::unique_ptr<db::Connection>> open_reader(const std::string& db_path);

// Runs `op(db::Connection&)` on one reader connection and returns its result (a Result<T>).
// Tries every slot without waiting from a rotating start, skipping poisoned ones; when all are
// busy it waits on the start slot ("reader lock poisoned" if that one is poisoned).
template <class Op>
auto with_reader(ReaderPool& pool, Op&& op) -> std::invoke_result_t<Op&, db::Connection&> {
  const std::size_t n = pool.slots.size();
  if (n == 0) return std::unexpected(CoreError::store("store is closed"));
  const std::uint64_t start = pool.counter.fetch_add(1, std::memory_order_relaxed);
  for (std::size_t i = 0; i < n; ++i) {
    ReaderSlot& slot = *pool.slots[(start + i) % n];
    PoisonGuard guard(slot.lock, std::try_to_lock);
    if (!guard.owns_lock()) continue;
    if (guard.poisoned()) continue;
    return op(*slot.conn);
  }
  ReaderSlot& slot = *pool.slots[start % n];
  PoisonGuard guard(slot.lock);
  if (guard.poisoned()) return std::unexpected(CoreError::store("reader lock poisoned"));
  return op(*slot.conn);
}

}  // namespace read
}  // namespace velmorant
