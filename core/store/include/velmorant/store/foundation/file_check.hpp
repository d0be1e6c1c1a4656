// Whether a store's database file may be written to. SQLite writes on top of a damaged page as
// readily as on a sound one, and every write after it can spread the damage. So the file is
// checked with SQLite's quick check before the first write after an unclean shutdown (store_open),
// after every other open too, in the background (check_after_open: writes meanwhile go to the log
// only, and nothing of the log is copied into the file until the check has passed), and after
// SQLite reported corruption on any of the store's connections (the writer, before its next
// write). A damaged file is refused from then on and left as it is.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"

struct sqlite3;

namespace velmorant::file_check {

// What a store's connections share about its database file: whether SQLite found it corrupt on
// any call (SQLITE_CORRUPT or SQLITE_NOTADB), after which the writer checks the file before its
// next write, and the refusal once that check found it damaged.
//
// `checked` says whether the file has been found sound since the store opened (by the check
// before an open after an unclean shutdown, by the one that follows any other open, or because the
// open built it); until then, and once it is found damaged, no checkpoint copies the log into it.
struct FileHealth {
  std::filesystem::path db;
  std::atomic<bool> corruption_reported{false};
  std::atomic<bool> checked{false};
  std::mutex lock;  // guards `damaged`
  std::optional<CoreError> damaged;
  // Whether the check that follows the open (check_after_open) has ended, whatever it found, for
  // a close that waits for it only so long.
  std::mutex end_lock;
  std::condition_variable ended;
  bool check_ended = false;  // guarded by `end_lock`
  sqlite3* checking = nullptr;  // the check's own connection while it runs; guarded by `end_lock`
};

// Makes `conn` share `health`: its corruption reports go there, and the writer's writes on it
// consult it (before_write). Lasts until the connection closes.
void share_health(db::Connection& conn, std::shared_ptr<FileHealth> health);
// The health `conn` shares; none for a connection outside a store.
[[nodiscard]] std::shared_ptr<FileHealth> health_of(const db::Connection& conn);
// Called by the SQLite layer with the result code of every failed call on `handle`: a corruption
// report reaches the health the connection shares.
void note_failure(sqlite3* handle, int rc);

// How many problems the check reports at most: the first one settles the verdict, the rest only
// tell the log how far the damage goes, and a badly damaged file has thousands.
inline constexpr int kProblemLimit = 8;

// The problems SQLite's quick check finds in the database open on `conn` (with its log), at most
// kProblemLimit; empty when the file is sound. A check that fails because the file is corrupt
// (SQLite's "file is not a database", "database disk image is malformed") gives that failure as
// the one problem; any other failure (busy, out of memory, I/O) is returned as it is.
[[nodiscard]] Result<std::vector<std::string>> problems(db::Connection& conn);

// Checks `db` through a connection of its own before anything else writes to it. The connection
// never checkpoints, so a log beside the file stays as it is and nothing in the database changes;
// when the check finds problems the result is the refusal (`refusal`). A missing or empty file
// passes.
[[nodiscard]] Status check_before_open(const std::filesystem::path& db);

// Checks the file of an open store on a read-only connection of its own that never checkpoints,
// while the store is in use: a sound file gets `checked`, a damaged one its refusal (every later
// write is refused, and its log is never copied into it). After a failure that is not the file's
// (busy, I/O, memory), or once `stop` is requested (the check gives up at its next page), the file
// stays unchecked for the rest of the store's life: its log stays beside
// it, and the next open checks it first. Ends with `check_ended` set and `ended` notified.
void check_after_open(FileHealth& health, std::stop_token stop = {});

// The refusal of a damaged store: a Store error that names the file, says that nothing was
// changed, what the user can do (the mail is on the provider), and what of the changes made here
// that had not reached the provider yet could be read from the file (queued moves, labels and
// marks, drafts not yet saved to the provider, messages waiting to be sent), or that they could
// not be read. Its failure kind is Corrupt.
[[nodiscard]] CoreError refusal(const std::filesystem::path& db, const std::string& finding);

// Whether `error` is the refusal of the store whose database is `db`.
[[nodiscard]] bool is_refusal(const CoreError& error, const std::filesystem::path& db);

// Before a write on a connection that shares a store's file health (inside or outside its
// transaction): the refusal when the file was found damaged; after a corruption report, the check
// first (a damaged verdict is kept for every later write). Success when nothing was reported or
// the check found the file sound (the report is then forgotten), and on a connection without a
// shared health.
[[nodiscard]] Status before_write(db::Connection& conn);

// Whether the file was found damaged (a damaged store keeps its open marker, so that the next
// open checks it again).
[[nodiscard]] bool found_damaged(FileHealth& health);

}  // namespace velmorant::file_check
