#include "velmorant/store/foundation/file_check.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <string_view>

namespace velmorant::file_check {
namespace {

// The healths of open connections by SQLite handle. A registration ends when its connection has
// closed; the token keeps it from ending a later connection's that got the same handle.
struct Registry {
  std::mutex lock;
  std::uint64_t next = 0;
  std::map<sqlite3*, std::pair<std::uint64_t, std::shared_ptr<FileHealth>>> by_handle;
};
Registry& registry() {
  static Registry* all = new Registry;  // never destroyed: connections may close during exit
  return *all;
}

struct Registration {
  sqlite3* handle = nullptr;
  std::uint64_t token = 0;
  ~Registration() {
    std::lock_guard guard(registry().lock);
    auto found = registry().by_handle.find(handle);
    if (found != registry().by_handle.end() && found->second.first == token) registry().by_handle.erase(found);
  }
};

// A read-only connection that never checkpoints when it closes: a log beside the database stays
// where it is, and the database file is not written.
Result<std::unique_ptr<db::Connection>> open_untouched(const std::filesystem::path& db) {
  auto conn = db::Connection::open(db.string(), db::OpenMode::ReadOnly);
  if (!conn) return std::unexpected(conn.error());
  if (sqlite3_db_config((*conn)->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK) {
    return std::unexpected((*conn)->last_error(sqlite3_errcode((*conn)->handle())));
  }
  return std::move(*conn);
}

// One kind of change made here that waits for the provider, as the refusal names it.
struct Waiting {
  std::string_view one;
  std::string_view many;
  std::string_view sql;
};

constexpr Waiting kWaiting[] = {
    {"message waiting to be sent", "messages waiting to be sent",
     "SELECT count(*) FROM draft WHERE state IN ('held', 'sending')"},
    {"draft not yet saved to your provider", "drafts not yet saved to your provider",
     "SELECT count(*) FROM draft WHERE state = 'editing' AND rev > synced_rev"},
    {"change to your mail (a move, label, read or flag mark)",
     "changes to your mail (moves, labels, read and flag marks)",
     "SELECT count(*) FROM pending_mutation WHERE state IN ('queued', 'inflight')"},
};

// What the file still tells of the changes that had not reached the provider.
std::string waiting_changes(const std::filesystem::path& db) {
  std::vector<std::string> counted;
  std::vector<std::string> unreadable;
  auto conn = open_untouched(db);
  for (const Waiting& w : kWaiting) {
    std::optional<std::int64_t> n;
    if (conn) {
      if (auto got = (*conn)->query_int64(w.sql); got && *got) n = **got;
    }
    if (!n) {
      unreadable.emplace_back(w.many);
    } else if (*n > 0) {
      counted.push_back(fmt::format("{} {}", *n, *n == 1 ? w.one : w.many));
    }
  }
  std::string out;
  if (!counted.empty()) {
    out += fmt::format(" Not yet on your provider, and lost when you start over: {}.", fmt::join(counted, ", "));
  }
  if (!unreadable.empty()) {
    out += fmt::format(" These could not be read from the damaged file and may be lost: {}.", fmt::join(unreadable, ", "));
  }
  if (counted.empty() && unreadable.empty()) out += " Nothing made here was still waiting to reach your provider.";
  return out;
}

// SQLite's quick check reports every row of a WITHOUT ROWID table whose primary key lists its
// columns in another order than the table as holding a NULL in a NOT NULL column, though none
// does. Such a finding counts only when the column really holds a NULL. The check reports the
// pages' and b-trees' own damage first, before any of these.
constexpr std::string_view kNullFinding = "NULL value in ";

bool plain_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return true;
}

// Whether a "NULL value in T.C" finding is borne out by the table; true for any other finding.
Result<bool> finding_holds(db::Connection& conn, const std::string& finding) {
  if (!finding.starts_with(kNullFinding)) return true;
  const std::string_view where = std::string_view(finding).substr(kNullFinding.size());
  const std::size_t dot = where.find('.');
  if (dot == std::string_view::npos) return true;
  const std::string_view table = where.substr(0, dot);
  const std::string_view column = where.substr(dot + 1);
  if (!plain_name(table) || !plain_name(column)) return true;
  auto found = conn.query_int64(fmt::format("SELECT 1 FROM \"{}\" WHERE \"{}\" IS NULL LIMIT 1", table, column));
  if (!found) {
    if (found.error().is_corrupt()) return true;
    return std::unexpected(found.error());
  }
  return found->has_value();
}

}  // namespace

Result<std::vector<std::string>> problems(db::Connection& conn) {
  static const std::string kCheck = fmt::format("PRAGMA quick_check({})", kProblemLimit);
  auto st = conn.prepare_uncached(kCheck);
  if (!st) {
    if (st.error().is_corrupt()) return std::vector<std::string>{st.error().message};
    return std::unexpected(st.error());
  }
  auto rows = db::collect_texts(*st);
  if (!rows) {
    if (rows.error().is_corrupt()) return std::vector<std::string>{rows.error().message};
    return std::unexpected(rows.error());
  }
  if (rows->size() == 1 && rows->front() == "ok") return std::vector<std::string>{};
  if (rows->empty()) return std::vector<std::string>{"the check gave no answer"};
  std::vector<std::string> out;
  for (auto& row : *rows) {
    auto holds = finding_holds(conn, row);
    if (!holds) return std::unexpected(holds.error());
    if (*holds) out.push_back(std::move(row));
  }
  return out;
}

Status check_before_open(const std::filesystem::path& db) {
  struct stat st {};
  if (::stat(db.c_str(), &st) != 0 || st.st_size == 0) return {};
  auto conn = open_untouched(db);
  if (!conn) {
    if (conn.error().is_corrupt()) return std::unexpected(refusal(db, conn.error().message));
    return std::unexpected(conn.error());
  }
  auto found = problems(**conn);
  conn->reset();
  if (!found) return std::unexpected(found.error());
  if (!found->empty()) return std::unexpected(refusal(db, found->front()));
  return {};
}

namespace {

// A check asked to stop fails with SQLITE_INTERRUPT, which is no finding about the file. Three
// ways reach it: a stop asked before the check's statement runs ends the check before it starts
// (sqlite3_interrupt would miss it: SQLite clears an interrupt when a connection's first statement
// begins, and the step that checks the pages calls no progress handler, so the whole file would be
// read); sqlite3_interrupt for one asked while SQLite checks the pages, which gives up at its next
// page (the close asks again until the check has ended, for a stop that comes between the two);
// and the progress handler (every 1,000 steps) for one asked during the steps after the pages.
int stop_when_asked(void* stop) { return static_cast<std::stop_token*>(stop)->stop_requested() ? 1 : 0; }

void interrupt_check(FileHealth& health) {
  std::lock_guard guard(health.end_lock);
  if (health.checking != nullptr) sqlite3_interrupt(health.checking);
}

void verify(FileHealth& health, std::stop_token stop) {
  auto conn = open_untouched(health.db);
  std::optional<CoreError> damaged;
  if (!conn) {
    if (!conn.error().is_corrupt()) return;
    damaged = refusal(health.db, conn.error().message);
  } else {
    sqlite3_progress_handler((*conn)->handle(), 1000, stop_when_asked, &stop);
    {
      std::lock_guard guard(health.end_lock);
      health.checking = (*conn)->handle();
    }
    std::stop_callback interrupt(stop, [&health] { interrupt_check(health); });
    const bool stopped = stop.stop_requested();
    Result<std::vector<std::string>> found = stopped ? std::vector<std::string>{} : problems(**conn);
    {
      std::lock_guard guard(health.end_lock);
      health.checking = nullptr;
    }
    conn->reset();
    if (stopped || !found) return;
    if (!found->empty()) damaged = refusal(health.db, found->front());
  }
  std::lock_guard guard(health.lock);
  if (health.damaged) return;
  if (damaged) {
    health.damaged = std::move(damaged);
    health.checked.store(false);
    return;
  }
  health.checked.store(true);
}

}  // namespace

void check_after_open(FileHealth& health, std::stop_token stop) {
  verify(health, std::move(stop));
  {
    std::lock_guard guard(health.end_lock);
    health.check_ended = true;
  }
  health.ended.notify_all();
}

constexpr std::string_view kDamaged = ": the mail store is damaged (";

bool is_refusal(const CoreError& error, const std::filesystem::path& db) {
  return error.is_corrupt() && error.message.starts_with(db.string() + std::string(kDamaged));
}

CoreError refusal(const std::filesystem::path& db, const std::string& finding) {
  std::string text = fmt::format(
      "{}{}{}). Nothing more is written to it, and its files are left as they are. "
      "Your mail is still on your provider: quit Velmorant, move the folder {} somewhere else (keep it until your "
      "mail is back), and start Velmorant again to bring your mail in anew.",
      db.string(), kDamaged, finding, db.parent_path().string());
  text += waiting_changes(db);
  return CoreError::store(std::move(text), StoreFailure::Corrupt);
}

void share_health(db::Connection& conn, std::shared_ptr<FileHealth> health) {
  if (!health) return;
  auto registration = std::make_shared<Registration>();
  registration->handle = conn.handle();
  {
    std::lock_guard guard(registry().lock);
    registration->token = ++registry().next;
    registry().by_handle[conn.handle()] = {registration->token, std::move(health)};
  }
  conn.keep_until_closed(std::move(registration));
}

std::shared_ptr<FileHealth> health_of(const db::Connection& conn) {
  std::lock_guard guard(registry().lock);
  auto found = registry().by_handle.find(conn.handle());
  return found == registry().by_handle.end() ? nullptr : found->second.second;
}

void note_failure(sqlite3* handle, int rc) {
  if (db::failure_of(rc) != StoreFailure::Corrupt) return;
  std::lock_guard guard(registry().lock);
  auto found = registry().by_handle.find(handle);
  if (found != registry().by_handle.end()) found->second.second->corruption_reported.store(true);
}

Status before_write(db::Connection& conn) {
  const auto health = health_of(conn);
  if (!health) return {};
  std::lock_guard guard(health->lock);
  if (health->damaged) return std::unexpected(*health->damaged);
  if (!health->corruption_reported.exchange(false)) return {};
  auto found = problems(conn);
  if (!found) {
    // Not settled (busy, I/O): asked again before the next write.
    health->corruption_reported.store(true);
    return std::unexpected(found.error());
  }
  // The check's own statements may have reported what they found.
  health->corruption_reported.store(false);
  if (found->empty()) return {};
  health->damaged = refusal(health->db, found->front());
  health->checked.store(false);
  return std::unexpected(*health->damaged);
}

bool found_damaged(FileHealth& health) {
  std::lock_guard guard(health.lock);
  return health.damaged.has_value();
}

}  // namespace velmorant::file_check
