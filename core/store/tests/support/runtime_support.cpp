/*
 * Gives the writer and reader tests a throwaway directory and, inside it, a small SQLite database
 * with a running writer on top. ScratchWriter picks the path, fills in queue, clock and notifier,
 * and only then starts the writer on a connection that already has its tables. Setup failures are
 * thrown as std::runtime_error, so a test never goes on with a half-built fixture.
 */
#include "support/runtime_support.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace velmorant::runtime_testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmorant-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the pattern has to be a writable string and path_ is
  // taken from it afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace velmorant::runtime_testing

namespace velmorant::runtime_testing {

std::unique_ptr<db::Connection> open_scratch_db(const std::string& path) {
  auto conn = db::Connection::open(path, db::OpenMode::ReadWriteCreate);
  if (!conn) throw std::runtime_error(conn.error().message);
  auto st = (*conn)->exec(
      "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; "
      "CREATE TABLE IF NOT EXISTS container(id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL); "
      "CREATE TABLE IF NOT EXISTS item(id INTEGER PRIMARY KEY, label TEXT NOT NULL, at INTEGER); "
      "CREATE TABLE IF NOT EXISTS link(id INTEGER PRIMARY KEY, "
      "item_id INTEGER NOT NULL REFERENCES item(id) DEFERRABLE INITIALLY DEFERRED);");
  if (!st) throw std::runtime_error(st.error().message);
  return std::move(*conn);
}

ScratchWriter::ScratchWriter(Clock clock) {
  db_path = (dir_.path() / "scratch.sqlite").string();
  if (!clock) clock = [] { return std::int64_t{1000}; };
  writer.queue = std::make_shared<WriterQueue>();
  writer.clock = std::make_shared<const Clock>(std::move(clock));
  writer.notifier = std::make_shared<const CommitNotifier>([this](ChangeSummary change) {
    // The hook runs before the lock is taken, so it may call notified() itself without
    // deadlocking.
    if (on_notify) on_notify(change);
    std::lock_guard<std::mutex> guard(lock_);
    notified_.push_back(std::move(change));
  });
  auto started = writer::start(writer, open_scratch_db(db_path));
  if (!started) throw std::runtime_error(started.error().message);
}

// The join comes before the members go, because the notifier uses lock_ and notified_ through
// `this`.
ScratchWriter::~ScratchWriter() { thread::join_store_thread(writer); }

std::vector<ChangeSummary> ScratchWriter::notified() {
  std::lock_guard<std::mutex> guard(lock_);
  return notified_;
}

std::int64_t ScratchWriter::count(const std::string& sql) {
  auto conn = db::Connection::open(db_path, db::OpenMode::ReadOnly);
  if (!conn) throw std::runtime_error(conn.error().message);
  auto v = (*conn)->query_int64(sql);
  if (!v || !*v) throw std::runtime_error("count failed: " + sql);
  return **v;
}

}  // namespace velmorant::runtime_testing
