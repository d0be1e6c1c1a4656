#include "velmorant/store/foundation/db_faults.hpp"

#ifdef VELMORANT_FAULT_INJECTION

#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <string>

#include "foundation/db_fault_hook.hpp"
#include "velmorant/store/foundation/db.hpp"

namespace velmorant::db::faults {
namespace {

// One plan for the process. Only the armed connection counts, and a connection is used by one
// thread at a time, so the counters never race; they are atomic so that arming from the test
// thread while the writer thread runs is well defined.
std::atomic<sqlite3*> target{nullptr};
std::atomic<std::uint64_t> nth_call{0};
std::atomic<std::uint64_t> calls{0};
std::atomic<Fault> planned{Fault::Busy};
std::atomic<bool> fired{false};
std::mutex sql_lock;
std::string fired_sql;

}  // namespace

void arm(const Connection& conn, std::uint64_t nth, Fault fault) {
  target.store(nullptr);
  nth_call.store(nth);
  calls.store(0);
  planned.store(fault);
  fired.store(false);
  {
    std::lock_guard guard(sql_lock);
    fired_sql.clear();
  }
  target.store(conn.handle());
}

Outcome peek() {
  std::lock_guard guard(sql_lock);
  return Outcome{fired.load(), calls.load(), fired_sql};
}

Outcome disarm() {
  target.store(nullptr);
  return peek();
}

namespace detail {

int take(sqlite3* db, std::string_view sql) {
  if (db == nullptr || target.load() != db) return 0;
  if (calls.fetch_add(1) + 1 != nth_call.load()) return 0;
  {
    std::lock_guard guard(sql_lock);
    fired_sql = sql;
  }
  fired.store(true);
  switch (planned.load()) {
    case Fault::Busy:
      return SQLITE_BUSY;
    case Fault::Full:
    case Fault::IoError:
      // SQLite may end the transaction itself after these; do so, the way it would.
      if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return planned.load() == Fault::Full ? SQLITE_FULL : SQLITE_IOERR;
  }
  return 0;
}

}  // namespace detail
}  // namespace velmorant::db::faults

#endif
