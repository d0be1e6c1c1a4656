// Opening a data directory's store: the directory and its lock, the view thread, the writer
// connection and its migrations, the writer thread, the four readers and the start-up repairs.
#include <sqlite3.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "foundation/data_dir.hpp"
#include "foundation/store_create.hpp"
#include "velmorant/store/content/blob_files.hpp"
#include "velmorant/store/foundation/connection_setup.hpp"
#include "velmorant/store/foundation/file_check.hpp"
#include "velmorant/store/foundation/held_read.hpp"
#include "velmorant/store/schema/migrations.hpp"
#include "velmorant/store/foundation/startup_jobs.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/store_open.hpp"
#include "velmorant/store/foundation/thread_name.hpp"
#include "velmorant/store/search/coarse_index.hpp"
#include "velmorant/store/search/date_index.hpp"
#include "velmorant/store/search/held_file.hpp"
#include "velmorant/store/search/run.hpp"
#include "velmorant/store/search/warm_pages.hpp"
#include "velmorant/store/foundation/message_writes.hpp"
#include "velmorant/store/views/views.hpp"
#include "velmorant/store/foundation/wal_owner.hpp"

namespace velmorant::store {
namespace {

constexpr std::string_view kOpenedFolder = "opened";
constexpr std::size_t kReaderCount = 4;

std::unexpected<CoreError> newer_version(std::uint32_t found) {
  return store_error(
      fmt::format("database version {} is newer than this build ({})", found, migrations::kSchemaVersion));
}

// Whether a log beside a store the last run closed is one that close left because the check that
// follows an open had not ended (a close waits for it kCheckWaitAtClose, then stops it): the file
// was never found damaged, so it is checked after this open too, as after any clean open, with
// nothing of the log copied into it meanwhile; checking the whole file first held the first list
// back for seconds at 1M messages. Only while the log is at most a bound long
// (wal_owner::kLogBoundFrames): every run cut short so adds its writes to the log, and a long one
// is checked first, so that it can be copied in and started over. A log without a record (an
// earlier build's) is checked first as well.
bool left_by_unchecked_close(const std::filesystem::path& db_path, const wal_owner::Inspection& seen) {
  if (!seen.log || !seen.recorded) return false;
  std::error_code error;
  const auto bytes = std::filesystem::file_size(wal_owner::log_path(db_path), error);
  return !error && bytes <= std::uintmax_t{wal_owner::kLogBoundFrames} * (seen.page_size + 24) + 32;
}

// Opens the writer connection: journal mode and sync level, the connection batch, vl_norm and
// vl_name_keys, and the writer's own page cache. A log that is not this store's own, or a database written by a newer build, is
// refused before anything in either file changes (switching the journal mode would already
// rewrite the header).
//
// A missing or empty database is built whole first (store_create.hpp). After an unclean shutdown
// (the last run did not close the store or found it damaged, or a log with frames to replay other
// than one `left_by_unchecked_close`) the file is checked before the log is touched, through a
// connection that never checkpoints: a damaged file is refused with the database and its log as
// they were. A change an earlier build left half made in a rollback journal is rolled back
// before the check, which could not read the file otherwise. A file checked or built here is marked
// `checked` in `health`; any other is checked once the store is open (start_file_check), and until
// then the watch of the log copies nothing into it.
Result<std::unique_ptr<db::Connection>> open_writer_connection(const std::filesystem::path& db_path,
                                                               data_dir::LastRun last_run,
                                                               const OpenNotice& notice,
                                                               const std::shared_ptr<file_check::FileHealth>& health) {
  constexpr std::string_view kReadVersion = "PRAGMA user_version";
  constexpr std::string_view kJournal = "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;";
  auto seen = wal_owner::inspect(db_path);
  if (!seen) return std::unexpected(seen.error());
  if (auto st = wal_owner::check(*seen, db_path); !st) return std::unexpected(st.error());
  auto rolled_back = store_create::settle_journal(db_path);
  if (!rolled_back) return std::unexpected(rolled_back.error());
  if (*rolled_back) {
    notice(fmt::format("{}: rolled back a change the last run left unfinished in {}", db_path.string(),
                       store_create::journal_path(db_path).filename().string()));
    seen = wal_owner::inspect(db_path);
    if (!seen) return std::unexpected(seen.error());
  }
  bool created = false;
  if (!seen->database_present) {
    if (auto st = store_create::create_database(db_path, blobs::blob_folder(db_path.parent_path())); !st) {
      return std::unexpected(st.error());
    }
    created = true;
    health->checked.store(true);
    seen = wal_owner::inspect(db_path);
    if (!seen) return std::unexpected(seen.error());
  }
  const bool unclean = last_run != data_dir::LastRun::closed;
  if (!created && (unclean || (seen->log && !left_by_unchecked_close(db_path, *seen)))) {
    const auto started = std::chrono::steady_clock::now();
    auto checked = file_check::check_before_open(db_path);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // Without the marker, a long log or one of an earlier build that keeps no record of its logs.
    const std::string_view why = last_run == data_dir::LastRun::found_damaged
                                     ? "the last run found the store damaged and left it as it was"
                                 : unclean ? "the last run did not close the store"
                                           : "its log holds changes not yet copied into it";
    notice(fmt::format("{}: {}; the file check took {} ms and found it {}", db_path.string(), why, took.count(),
                       checked ? "sound" : "damaged"));
    if (!checked) return std::unexpected(checked.error());
    health->checked.store(true);
  }
  // Without a log to replay, the file's own header holds the version.
  if (!seen->log && seen->user_version > migrations::kSchemaVersion) return newer_version(seen->user_version);
  if (auto st = data_dir::check_writable(db_path); !st) return std::unexpected(st.error());
  auto generation = wal_owner::prepare(db_path, *seen);
  if (!generation) return std::unexpected(generation.error());

  if (auto st = data_dir::create_private_file(db_path); !st) return std::unexpected(st.error());
  auto conn = db::Connection::open(db_path.string(), db::OpenMode::ReadWriteCreate);
  if (!conn) return std::unexpected(conn.error());
  // The writer ends with a checkpoint of its own (writer.hpp), and leaves it out for a file found
  // damaged; closing never checkpoints, so an open that fails half way writes nothing more.
  if (sqlite3_db_config((*conn)->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK) {
    return std::unexpected((*conn)->last_error(sqlite3_errcode((*conn)->handle())));
  }
  auto version = (*conn)->query_int64(kReadVersion);
  if (!version) return std::unexpected(version.error());
  const auto found = static_cast<std::uint32_t>(version->value_or(0));
  if (found > migrations::kSchemaVersion) return newer_version(found);
  if (auto st = (*conn)->exec(kJournal); !st) return std::unexpected(st.error());
  if (auto st = db::configure_connection(**conn); !st) return std::unexpected(st.error());
  if (auto st = (*conn)->exec(db::kWriterCache); !st) return std::unexpected(st.error());
  if (*generation) {
    if (auto st = wal_owner::watch(**conn, db_path, std::shared_ptr<const std::atomic<bool>>(health, &health->checked));
        !st)
      return std::unexpected(st.error());
  }
  return std::move(*conn);
}

// The store's folder 0700 and its files 0600, as new ones are made: a wider mode left by an earlier
// build, a copy or another tool is narrowed, with one line for the log naming what changed.
Status make_private(const std::filesystem::path& dir, const OpenNotice& notice) {
  std::vector<std::string> changed;
  auto narrow = [&](const std::filesystem::path& path, mode_t mode) -> Status {
    auto done = data_dir::make_private(path, mode);
    if (!done) return std::unexpected(done.error());
    if (*done) changed.push_back(fmt::format("{} {}", path.filename().string(), **done));
    return {};
  };
  if (auto st = narrow(dir, data_dir::kPrivateFolder); !st) return st;
  for (const auto& path : store::store_files(dir)) {
    const bool folder = path == blobs::blob_folder(dir);
    if (auto st = narrow(path, folder ? data_dir::kPrivateFolder : data_dir::kPrivateFile); !st) return st;
  }
  if (!changed.empty()) {
    notice(fmt::format("{}: made the store private (it was readable by others): {}", dir.string(),
                       fmt::join(changed, ", ")));
  }
  return {};
}

void to_stderr(const std::string& line) { std::fprintf(stderr, "velmorant: store: %s\n", line.c_str()); }

template <class Body>
Status run_startup_job(const Writer& w, Body body) {
  auto r = writer::call(w, /*background=*/false, [&](WriteTx& tx) -> Status { return body(tx); }, nullptr,
                        writer::Interactive::own_work);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

std::vector<std::filesystem::path> store_files(const std::filesystem::path& dir) {
  const std::filesystem::path db = database_path(dir);
  return {db,
          wal_owner::log_path(db),
          std::filesystem::path(db.string() + "-shm"),
          wal_owner::record_path(db),
          data_dir::lock_path(dir),
          blobs::blob_folder(dir)};
}

namespace {

// A read-only connection with the store's settings but no memory map and a small page cache (a scan
// of an index needs only the pages on its path), for a one-off read: what it reads goes to that
// cache, released when it closes.
Result<std::unique_ptr<db::Connection>> open_unmapped_reader(const std::string& db_path) {
  constexpr std::string_view kNoMap = "PRAGMA mmap_size = 0; PRAGMA cache_size = -256;";
  auto conn = read::open_reader(db_path);
  if (!conn) return conn;
  if (auto st = (*conn)->exec(kNoMap); !st) return std::unexpected(st.error());
  return conn;
}

// Runs `read(stop)` on a warm-up thread named `name` and gives its result through the future: an
// empty one when the read ran out of memory (a copy where the kernel refused a map), which leaves
// the index to be read from its table. Nothing valid when no thread could be had.
template <class Read>
auto start_kept_read(Store& store, const char* name, Read read)
    -> std::future<std::invoke_result_t<Read&, const std::stop_token&>> {
  using Out = std::invoke_result_t<Read&, const std::stop_token&>;
  std::promise<Out> promise;
  auto out = promise.get_future();
  try {
    store.warm_ups.emplace_back(
        [promise = std::move(promise), name, read = std::move(read)](std::stop_token stop) mutable {
          velmorant::detail::set_current_thread_name(name);
          Out value{};
          try {
            value = read(stop);
          } catch (const std::bad_alloc&) {
            // Left empty.
          }
          promise.set_value(std::move(value));
        });
  } catch (const std::system_error&) {
    return {};
  }
  return out;
}

// The rows of the vectors' sign bits read from the file kept at closing (read_kept_bits).
using KeptBits = std::future<std::optional<search::CoarseIndex::Held>>;

// Each account's first text search needs the dates of its messages (a read of every message id):
// they are read now, so the first search answers as fast as the next. A search that comes first
// does not wait for them, nor reads them itself.
//
// The read runs on a connection of its own without a memory map, closed after it. It touches a few
// MB of index pages scattered over the file, and the kernel maps the neighbours of every page
// faulted through a file map (64 KB around it): through a reader's map, the 3.7 MB read of a
// 100,000-message store stayed resident as 52 MB for as long as the program ran.
//
// When the last run closed the store cleanly, its dates come from the file it wrote (held_file.hpp,
// mapped where they lie), then the ids that commits named since the store opened: on a thread of
// their own as soon as the opening has taken the file's token (read_kept_dates), so that they are
// in by the time the opening returns and a search made at once does not wait for them.

// The connection the kept dates were adopted on, handed to the rest of the warm-up; null when it
// could not be opened.
using KeptDates = std::future<std::unique_ptr<db::Connection>>;

// Opens the dates' connection and, with a token, adopts each account's dates from the kept file.
std::unique_ptr<db::Connection> adopt_kept_dates(search::DateIndex& index, const std::string& db_path,
                                                 const std::optional<search::held_file::Token>& token,
                                                 const std::stop_token& stop) {
  auto conn = open_unmapped_reader(db_path);
  if (!conn) return nullptr;
  if (token) {
    auto held = search::held_file::read_dates(search::held_file::path_of(db_path), *token);
    // Taken from the file's map as they lie (a copy of the optional's map would copy each table
    // into fresh memory, with the first touch of every page).
    if (held) {
      for (auto& [account, dates] : *held) {
        // A failed catch-up leaves the account to the reads after it.
        if (stop.stop_requested()) break;
        (void)index.adopt(**conn, account, std::move(dates));
      }
    }
  }
  return std::move(*conn);
}

// Starts adopting the kept dates on a thread of their own, the index marked as warming up from the
// file first. Nothing valid when no thread could be had (the warm-up then adopts them itself).
KeptDates read_kept_dates(Store& store, const std::shared_ptr<search::DateIndex>& index,
                          const std::filesystem::path& db_path, const search::held_file::Token& token) {
  index->begin_warm_up(true);
  return start_kept_read(store, "velmorant-dates",
                         [index, path = db_path.string(), token](const std::stop_token& stop) {
                           return adopt_kept_dates(*index, path, token, stop);
                         });
}

void warm_dates(ReaderPool& readers, const std::stop_token& stop,
                const std::optional<search::held_file::Token>& token, KeptDates kept) {
  bool read_all = false;
  std::optional<std::int64_t> first_account;
  auto conn = kept.valid() ? kept.get() : adopt_kept_dates(*readers.dates, readers.db_path, token, stop);
  if (conn) {
    auto accounts = [&]() -> Result<std::vector<std::int64_t>> {
      auto st = conn->prepare("SELECT id FROM account ORDER BY id");
      if (!st) return std::unexpected(st.error());
      return db::collect(*st, [](const db::Statement& row) { return row.int64(0); });
    }();
    // A failed read leaves the dates to the account's first search.
    read_all = accounts.has_value();
    for (std::int64_t account : accounts.value_or(std::vector<std::int64_t>{})) {
      if (!first_account) first_account = account;
      if (stop.stop_requested() || !readers.dates->build(*conn, account)) {
        read_all = false;
        break;
      }
    }
  }
  readers.dates->end_warm_up();
  // Then one search on the reader a search takes first, so the first real one finds its
  // connection ready (the schema read, its statements prepared).
  if (read_all && first_account && !stop.stop_requested()) (void)read::warm_reader(readers, *first_account);
}

// The sign bits the last close kept, mapped and checked from their file on a thread of their own as
// soon as the opening has taken the file's token: the rest of the opening (the writer's start, the
// first reader, the start-up jobs) runs beside the read, and the vectors' thread takes the rows
// when it starts. Nothing valid when no thread could be had (the vectors' thread then reads the
// file itself).
KeptBits read_kept_bits(Store& store, const std::filesystem::path& db_path, const search::held_file::Token& token) {
  return start_kept_read(store, "velmorant-kept",
                         [file = search::held_file::path_of(db_path), token](const std::stop_token&) {
                           return search::held_file::read_coarse(file, token);
                         });
}

// The first search by meaning needs the stored vectors' sign bits in memory (a read of every
// vector's chunk): they are read now, beside the dates, on a connection of its own without a memory
// map (the 96 bytes a row of every chunk would otherwise stay mapped). A search that comes
// meanwhile waits for them a bounded time, then runs its coarse pass in the vector table; it never
// builds the index itself. Closing the store stops the read.
//
// When the last run closed the store cleanly, the sign bits come from the file it wrote, mapped
// where they lie (read once for their digest) instead of the chunks' overflow chains.
void warm_vectors(ReaderPool& readers, const std::stop_token& stop, const std::optional<search::held_file::Token>& token,
                  KeptBits kept) {
  auto conn = open_unmapped_reader(readers.db_path);
  std::optional<search::CoarseIndex::Held> held;
  if (token && conn && !stop.stop_requested()) {
    held = kept.valid() ? kept.get()
                        : search::held_file::read_coarse(search::held_file::path_of(readers.db_path), *token);
  }
  // Without the file's rows the index is built from the table whole.
  if (token && !held) readers.coarse->note_all_changed();
  bool ran = false;
  if (conn && !stop.stop_requested()) {
    ran = true;
    // A failed read leaves the index to the first search by meaning.
    if (held) {
      (void)readers.coarse->adopt(**conn, std::move(*held), stop);
    } else {
      (void)readers.coarse->build(**conn, stop, /*claimed=*/true);
    }
    if (!stop.stop_requested()) readers.coarse->prepare_slots();
  }
  // Then the vector table's pages that a search by meaning walks to its candidates, mapped on the
  // reader a search takes first (warm_pages.hpp; a failure leaves them to the first searches).
  if (ran && !stop.stop_requested()) (void)search::warm_vector_pages(readers, stop);
  if (!ran) {
    if (token && held) readers.coarse->note_all_changed();
    readers.coarse->release();
  }
}

// Two threads: the dates (those the last close kept are adopted by then, or under way: see
// read_kept_dates), then a search on one reader; and the vectors' sign bits. Both indexes are
// marked as being built before the threads start, so that a search that comes before a thread
// reaches them does not read them itself.
//
// When both come from the file kept at closing, they are read side by side: the file's arrays are
// mapped, not copied into fresh memory, which (112 MB at a million vectors) held up every mapping
// of memory on the other thread through the kernel's lock of the process's memory map, so the
// sign bits' read once waited for the dates.
void start_warm_up(Store& store, const std::optional<search::held_file::Token>& token, KeptDates kept_dates,
                   KeptBits kept) {
  if (!kept_dates.valid()) store.readers->dates->begin_warm_up(token.has_value());
  const bool claimed = store.readers->coarse->claim();
  read::expect_prepared_held_read(*store.readers);
  try {
    store.warm_ups.emplace_back([readers = store.readers](std::stop_token) {
      velmorant::detail::set_current_thread_name("velmorant-spare");
      read::prepare_held_read(*readers);
    });
  } catch (const std::system_error&) {
    // The first held read opens its connection itself.
    read::cancel_prepared_held_read(*store.readers);
  }
  try {
    store.warm_ups.emplace_back(
        [readers = store.readers, token, kept_dates = std::move(kept_dates)](std::stop_token stop) mutable {
          velmorant::detail::set_current_thread_name("velmorant-warm-up");
          warm_dates(*readers, stop, token, std::move(kept_dates));
        });
  } catch (const std::system_error&) {
    // Without the thread each account's first search reads its dates.
    store.readers->dates->end_warm_up();
  }
  if (!claimed) {
    if (token) store.readers->coarse->note_all_changed();
    return;
  }
  try {
    store.warm_ups.emplace_back([readers = store.readers, token, kept = std::move(kept)](std::stop_token stop) mutable {
      velmorant::detail::set_current_thread_name("velmorant-vectors");
      warm_vectors(*readers, stop, token, std::move(kept));
    });
  } catch (const std::system_error&) {
    // Without the thread the first search by meaning builds the index.
    if (token) store.readers->coarse->note_all_changed();
    store.readers->coarse->release();
  }
}

// The check of a file that was not checked before the open (the last run closed the store), on a
// thread of its own while the store is in use, so that the open takes no longer for it: writes
// meanwhile go to the log, which is not copied into the file until the check has passed
// (file_check::check_after_open). Closing waits for it, so that the close knows whether the log
// may go into the file, for a while at most (store::kCheckWaitAtClose). Without a thread the file
// stays unchecked.
void start_file_check(Store& store, const std::shared_ptr<file_check::FileHealth>& health) {
  if (health->checked.load()) return;
  try {
    store.checking = std::jthread([health](std::stop_token stop) {
      velmorant::detail::set_current_thread_name("velmorant-check");
      velmorant::detail::run_current_thread_at_idle_priority();
      file_check::check_after_open(*health, std::move(stop));
    });
    store.checked_health = health;
  } catch (const std::system_error&) {
    // Unchecked: its log stays beside it, and the next open checks it (first, if the log is long).
  }
}

// `held_store` keeps the store being opened, so that a caller can still reach it when the open fails.
Result<std::shared_ptr<Store>> open_steps(const std::filesystem::path& dir, Clock clock, const OpenNotice& notice,
                                          std::shared_ptr<Store>& held_store) {
  // Whatever is started below is released by ~Store when an open fails half way.
  auto store = std::make_shared<Store>();
  held_store = store;
  store->dir = dir;

  if (auto st = data_dir::create(dir); !st) return std::unexpected(st.error());
  auto held = data_dir::lock(dir);
  if (!held) return std::unexpected(held.error());
  store->dir_lock_fd = *held;
  if (auto st = make_private(dir, notice); !st) return std::unexpected(st.error());
  auto last_run = data_dir::mark_open(store->dir_lock_fd, dir);
  if (!last_run) return std::unexpected(last_run.error());

  const std::filesystem::path db_path = database_path(dir);
  auto health = std::make_shared<file_check::FileHealth>();
  health->db = db_path;
  {
    std::error_code ignored;
    std::filesystem::remove_all(dir / kOpenedFolder, ignored);
  }

  store->views = std::make_shared<ViewHub>();
  if (auto st = views::start_view_thread(store->views); !st) return std::unexpected(st.error());

  store->sync_wake = std::make_shared<WakeSlot<SyncWake>>();
  store->ai_wake = std::make_shared<WakeSlot<AiWake>>();
  store->writer.clock = std::make_shared<const Clock>(std::move(clock));
  auto coarse = std::make_shared<search::CoarseIndex>();
  auto dates = std::make_shared<search::DateIndex>();
  store->writer.notifier = std::make_shared<const CommitNotifier>(
      make_commit_notifier(store->sync_wake, store->ai_wake, store->views, coarse, dates));

  if (auto st = vec::ensure_registered(); !st) return std::unexpected(st.error());
  auto conn = open_writer_connection(db_path, *last_run, notice, health);
  if (!conn) return std::unexpected(conn.error());
  file_check::share_health(**conn, health);
  if (auto st = migrations::migrate(**conn); !st) return std::unexpected(st.error());
  if (auto st = message_writes::watch(**conn); !st) return std::unexpected(st.error());
  // The file of the search indexes speaks for this state of the database only: its token goes
  // before the writer commits anything. Without a token the file is of no use.
  auto held_token = search::held_file::take_token(**conn);
  if (!held_token) return std::unexpected(held_token.error());
  KeptDates kept_dates;
  KeptBits kept_bits;
  if (*held_token) {
    kept_dates = read_kept_dates(*store, dates, db_path, **held_token);
    coarse->expect_held();
    kept_bits = read_kept_bits(*store, db_path, **held_token);
  } else {
    std::error_code ignored;
    std::filesystem::remove(search::held_file::path_of(db_path), ignored);
  }

  store->writer.queue = std::make_shared<WriterQueue>();
  if (auto st = writer::start(store->writer, std::move(*conn)); !st) return std::unexpected(st.error());

  store->readers = std::make_shared<ReaderPool>();
  store->readers->coarse = std::move(coarse);
  store->readers->dates = std::move(dates);
  store->readers->db_path = db_path.string();
  // The first reader now, which proves the file readable; the rest when a read first needs them.
  for (std::size_t i = 0; i < kReaderCount; ++i) store->readers->slots.push_back(std::make_unique<ReaderSlot>());
  auto reader = read::open_reader(db_path.string());
  if (!reader) return std::unexpected(reader.error());
  file_check::share_health(**reader, health);
  store->readers->slots.front()->conn = std::move(*reader);

  // Downloads cut short by the end of the last run (a kill, a power loss) left their part files. Only
  // a run that did not close the store can have left one (a closing store's writers give theirs up),
  // so a clean open does not walk the blobs' folders; they go once the file has been found sound and
  // opened, so a refused store keeps every file.
  if (*last_run == data_dir::LastRun::not_closed) {
    if (const auto removed = blobs::remove_part_files(blobs::blob_folder(dir)); removed > 0)
      notice(fmt::format("{}: removed {} unfinished download{}", dir.string(), removed, removed == 1 ? "" : "s"));
  }
  if (auto st = run_startup_job(store->writer, jobs::open_recovery); !st) return std::unexpected(st.error());
  if (auto st = run_startup_job(store->writer, jobs::fail_stale_sends); !st) return std::unexpected(st.error());
  data_dir::opened(store->dir_lock_fd, health);
  start_warm_up(*store, *held_token, std::move(kept_dates), std::move(kept_bits));
  start_file_check(*store, health);
  return store;
}

}  // namespace

void keep_search_indexes(Store& store) {
  if (!store.readers || !store.readers->dates || !store.readers->coarse || !store.writer.queue) return;
  ReaderPool& readers = *store.readers;
  const auto file = search::held_file::path_of(readers.db_path);
  // One job: the file is written and flushed inside the transaction that stores its token, so the
  // token commits after the file is on disk, and no commit comes between the indexes' catch-up
  // and the token.
  (void)writer::call(store.writer, /*background=*/false, [&](WriteTx& tx) -> Status {
    return readers.dates->with_all(tx.conn, [&](const std::map<std::int64_t, search::AccountDates>& dates) -> Status {
      bool saved = false;
      auto with_bits = readers.coarse->with_held(tx.conn, [&](const search::CoarseIndex::Held& held) {
        saved = true;
        return search::held_file::save(tx.conn, file, dates, &held);
      });
      if (!with_bits || saved) return with_bits;
      return search::held_file::save(tx.conn, file, dates, nullptr);
    });
  });
}

Result<std::shared_ptr<Store>> open(const std::filesystem::path& dir, Clock clock) {
  return open(dir, std::move(clock), nullptr);
}

Result<std::shared_ptr<Store>> open(const std::filesystem::path& dir, Clock clock, OpenNotice notice) {
  if (!notice) notice = to_stderr;
  std::shared_ptr<Store> held;
  auto opened = open_steps(dir, std::move(clock), notice, held);
  if (opened || !opened.error().is_corrupt()) return opened;
  // Refused as damaged: the next open says so (and checks the file first again), even after this
  // run ends cleanly.
  if (held) data_dir::mark_damaged(held->dir_lock_fd);
  held.reset();
  // SQLite found the file corrupt on the way (an unreadable header, a malformed schema): refused
  // as a damaged store, with what the user can do.
  const std::filesystem::path db_path = database_path(dir);
  if (file_check::is_refusal(opened.error(), db_path)) return opened;
  return std::unexpected(file_check::refusal(db_path, opened.error().message));
}

}  // namespace velmorant::store
