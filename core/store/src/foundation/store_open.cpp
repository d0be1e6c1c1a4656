// Opening a data directory's store: the directory and its lock, the view thread, the writer
// connection and its migrations, the writer thread, the four readers and the start-up repairs.
#include <fmt/format.h>

#include <string_view>
#include <system_error>

#include "foundation/data_dir.hpp"
#include "velmorant/store/foundation/connection_setup.hpp"
#include "velmorant/store/schema/migrations.hpp"
#include "velmorant/store/foundation/startup_jobs.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/search/coarse_index.hpp"
#include "velmorant/store/search/date_index.hpp"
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

// Opens the writer connection: journal mode and sync level, the connection batch, vl_norm and
// vl_name_keys, and the writer's own page cache. A log that is not this store's own, or a database written by a newer build, is
// refused before anything in either file changes (switching the journal mode would already
// rewrite the header).
Result<std::unique_ptr<db::Connection>> open_writer_connection(const std::filesystem::path& db_path) {
  constexpr std::string_view kReadVersion = "PRAGMA user_version";
  constexpr std::string_view kJournal = "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;";
  auto seen = wal_owner::inspect(db_path);
  if (!seen) return std::unexpected(seen.error());
  if (auto st = wal_owner::check(*seen, db_path); !st) return std::unexpected(st.error());
  // Without a log to replay, the file's own header holds the version.
  if (!seen->log && seen->user_version > migrations::kSchemaVersion) return newer_version(seen->user_version);
  if (auto st = data_dir::check_writable(db_path); !st) return std::unexpected(st.error());
  auto generation = wal_owner::prepare(db_path, *seen);
  if (!generation) return std::unexpected(generation.error());

  if (auto st = data_dir::create_private_file(db_path); !st) return std::unexpected(st.error());
  auto conn = db::Connection::open(db_path.string(), db::OpenMode::ReadWriteCreate);
  if (!conn) return std::unexpected(conn.error());
  auto version = (*conn)->query_int64(kReadVersion);
  if (!version) return std::unexpected(version.error());
  const auto found = static_cast<std::uint32_t>(version->value_or(0));
  if (found > migrations::kSchemaVersion) return newer_version(found);
  if (auto st = (*conn)->exec(kJournal); !st) return std::unexpected(st.error());
  if (auto st = db::configure_connection(**conn); !st) return std::unexpected(st.error());
  if (auto st = (*conn)->exec(db::kWriterCache); !st) return std::unexpected(st.error());
  if (*generation) {
    if (auto st = wal_owner::watch(**conn, db_path); !st) return std::unexpected(st.error());
  }
  return std::move(*conn);
}

template <class Body>
Status run_startup_job(const Writer& w, Body body) {
  auto r = writer::call(w, /*background=*/false, [&](WriteTx& tx) -> Status { return body(tx); });
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

Result<std::shared_ptr<Store>> open(const std::filesystem::path& dir, Clock clock) {
  // Whatever is started below is released by ~Store when an open fails half way.
  auto store = std::make_shared<Store>();
  store->dir = dir;

  if (auto st = data_dir::create(dir); !st) return std::unexpected(st.error());
  auto held = data_dir::lock(dir);
  if (!held) return std::unexpected(held.error());
  store->dir_lock_fd = *held;

  const std::filesystem::path db_path = database_path(dir);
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
  auto conn = open_writer_connection(db_path);
  if (!conn) return std::unexpected(conn.error());
  if (auto st = migrations::migrate(**conn); !st) return std::unexpected(st.error());
  if (auto st = message_writes::watch(**conn); !st) return std::unexpected(st.error());

  store->writer.queue = std::make_shared<WriterQueue>();
  if (auto st = writer::start(store->writer, std::move(*conn)); !st) return std::unexpected(st.error());

  store->readers = std::make_shared<ReaderPool>();
  store->readers->coarse = std::move(coarse);
  store->readers->dates = std::move(dates);
  store->readers->db_path = db_path.string();
  for (std::size_t i = 0; i < kReaderCount; ++i) {
    auto reader = read::open_reader(db_path.string());
    if (!reader) return std::unexpected(reader.error());
    auto slot = std::make_unique<ReaderSlot>();
    slot->conn = std::move(*reader);
    store->readers->slots.push_back(std::move(slot));
  }

  if (auto st = run_startup_job(store->writer, jobs::open_recovery); !st) return std::unexpected(st.error());
  if (auto st = run_startup_job(store->writer, jobs::fail_stale_sends); !st) return std::unexpected(st.error());
  return store;
}

}  // namespace velmorant::store
