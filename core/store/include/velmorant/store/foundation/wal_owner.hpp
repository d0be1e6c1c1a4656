// Which write-ahead log may be replayed into a store.
//
// SQLite replays any well-formed log that sits beside a database, whoever wrote it: a log copied or
// restored from another database would be merged into this one and made permanent by the next
// checkpoint. A log names itself by its generation (the checkpoint sequence and the two salts of
// its header), and SQLite starts each new generation from the last one (sequence and first salt one
// higher, second salt new). So the store keeps the generation of its own log in a small record
// beside the database, writes it down as soon as a new generation has committed anything, and at
// open lets SQLite replay only a log of the recorded generation or of the one right after it (a
// crash can come between a new generation's first commit and its record). When there is nothing to
// replay, the store writes the new log's header itself, as the generation after the recorded one,
// so that SQLite continues it and a crash right after its first commit is still accepted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "velmorant/store/foundation/error.hpp"

namespace velmorant {
namespace db {
class Connection;
}

namespace wal_owner {

struct Generation {
  std::uint32_t checkpoint = 0;  // the header's checkpoint sequence
  std::uint32_t salt1 = 0;
  std::uint32_t salt2 = 0;

  friend bool operator==(const Generation&, const Generation&) = default;
};

// True when SQLite starts `next` after `previous` (sequence and first salt one higher).
[[nodiscard]] bool follows(const Generation& next, const Generation& previous);

// The database's log ("<db>-wal") and the store's record of it ("<db>-log-owner").
[[nodiscard]] std::filesystem::path log_path(const std::filesystem::path& db);
[[nodiscard]] std::filesystem::path record_path(const std::filesystem::path& db);

// What sits beside a database before SQLite opens it; reading it changes nothing.
struct Inspection {
  std::optional<Generation> recorded;  // none for a store written before records were kept
  std::optional<Generation> log;       // set when the log holds a frame SQLite would replay
  bool database_present = false;       // the file exists and is not empty
  bool database_readable = false;      // it starts with a SQLite header
  bool database_wal = false;           // that header says write-ahead logging
  std::uint32_t page_size = 0;
  std::uint32_t user_version = 0;      // as the file holds it (the log may hold a later one)
};
[[nodiscard]] Result<Inspection> inspect(const std::filesystem::path& db);

// Refuses a log that cannot be this store's own: one beside a database that has never been
// written, or one whose generation is neither the recorded one nor the next. A store without a
// record (written by an earlier build) replays what it finds.
[[nodiscard]] Status check(const Inspection& seen, const std::filesystem::path& db);

// Readies a checked database for SQLite. Without a log to replay, writes the header of a new log
// whose generation follows the recorded one (after switching the database to write-ahead logging
// when it is not yet). Gives the generation SQLite continues; nothing when the file is not a
// SQLite database (SQLite reports that itself). A store without a record gets that generation
// recorded; otherwise no record is written here: the watch records a generation at its first
// commit, before SQLite can start another.
[[nodiscard]] Result<std::optional<Generation>> prepare(const std::filesystem::path& db, const Inspection& seen);

// Writes the record (durably) and reads it back.
[[nodiscard]] Status write_record(const std::filesystem::path& db, const Generation& generation);
[[nodiscard]] Result<std::optional<Generation>> read_record(const std::filesystem::path& db);

// The generation in a log file's header; nothing when the file is missing, short or not a log.
[[nodiscard]] Result<std::optional<Generation>> log_header(const std::filesystem::path& log);

// Watches the writer connection's commits: a commit in a generation the record does not hold
// records it (synced) before any checkpoint can follow. The hook replaces SQLite's automatic
// checkpoint of 1000 frames: once the log is that long, each 4096 frames written to it (each 1000
// within 4096 frames of the length at which background writes wait for a catch-up), and a commit
// 250 ms after the last wake, wake a checkpoint on a thread and connection of the watch's own, so
// the commit does not wait for the database file's sync (without that thread every commit that
// leaves the log that long checkpoints itself, as SQLite would). The watch lives as long as the
// connection.
//
// While `may_copy` (when given) is false, nothing is checkpointed: the log only grows, and the
// writer holds no background job for a catch-up (the database file has not been found sound yet,
// file_check.hpp). Passes asked for meanwhile are dropped; the next long commit asks again.
[[nodiscard]] Status watch(db::Connection& conn, const std::filesystem::path& db,
                           std::shared_ptr<const std::atomic<bool>> may_copy = nullptr);

// How long the log may grow before background writes wait for it to be started over: a writer
// that never pauses leaves its passive checkpoints behind the log's end, so the log would never
// start over (it passed 700 MB in one first sync), and every page the writer looks up searches it.
// Each catch-up stops background writes for what the checkpoint thread has left to copy and its
// syncs (tens of milliseconds, more on a busy disk): a first sync of 100k messages writes about
// 3 GB of log, and at 64 MiB it waited 37-41 times, 1.3-2.8 s of a 25-35 s run; at 256 MiB 8-11
// times, 0.4-1.0 s. A run cut short leaves up to this much log for the next open to read.
inline constexpr std::uint32_t kLogBoundFrames = 65536;  // 256 MiB at 4 KiB pages

// Sets the bound of the watched connection's log, in frames (at least 1); nothing on a connection
// without a watch.
void set_log_bound(db::Connection& conn, std::uint32_t frames);

// `past_bound` is asked by the writer after each job: whether the last commit left the log at its
// bound or beyond (false on a connection without a watch). If so, `catch_up` asks the checkpoint
// thread to bring the whole log into the database and gives true: the writer runs no background
// job until `resume` is called (once, on the checkpoint thread), so that the next background
// transaction starts the log over; interactive jobs still run meanwhile, up to a bound more
// (`hold_writer_for_long_log`). A reader holding an old
// snapshot can keep the log from being caught up: after kLogCatchUpLimit the wait ends anyway,
// and the next one comes only once the log has grown by another bound. While a catch-up runs, a
// second call gives true and drops its `resume` (the first one ends the wait). False, and
// `resume` is never called, when nothing is to wait: a short log, or no watch or no checkpoint
// thread (the writer's own commits then checkpoint, as SQLite's do).
inline constexpr std::chrono::milliseconds kLogCatchUpLimit{500};
[[nodiscard]] bool past_bound(db::Connection& conn);
[[nodiscard]] bool catch_up(db::Connection& conn, std::function<void()> resume);
// How many catch-ups of the watched connection ended at kLogCatchUpLimit instead of bringing the
// whole log into the database: each lets the log grow by up to another bound. A busy machine
// gives up too, not only an old snapshot: interactive commits keep landing while each checkpoint
// pass waits for the disk, so no pass sees the log's end. 0 on a connection without a watch.
[[nodiscard]] std::uint32_t catch_ups_given_up(db::Connection& conn);

// Interactive jobs are held too, once the log is a bound past the length at which background jobs
// wait: with interactive commits landing one after another (a long import, an indexing run) no
// pass sees the log's end, every catch-up gives up, and the log grew by gigabytes a minute. Called
// by the writer after each job: when the last commit left the log that long, waits until the
// catch-up under way has ended, so the writer's next transaction starts the log over. The wait is
// what is left to copy since the last pass (a pass runs each kAutoCheckpointFrames frames near the
// bound), and its limit counts from the wait's start; a catch-up only gives up then on a reader's
// snapshot older than the log's end (or on a machine too busy to copy what is left within the
// limit), and then the next wait comes a bound after the length this one began at (SQLite's
// checkpoint starvation: only a pause in such readers lets the log start over). Returns at once
// on a shorter log or a connection without a watch or checkpoint thread. Gives whether it waited.
bool hold_writer_for_long_log(db::Connection& conn);
// Of the catch-ups given up, those the writer held every job for.
[[nodiscard]] std::uint32_t held_catch_ups_given_up(db::Connection& conn);

// Ends the watch's checkpoint thread, waiting for a checkpoint under way; the writer calls it
// before its own last checkpoint, which would find the log busy otherwise. Later long commits
// checkpoint on the writer. Does nothing on a connection without a watch.
void stop_checkpoints(db::Connection& conn);

}  // namespace wal_owner
}  // namespace velmorant
