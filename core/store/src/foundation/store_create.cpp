#include "foundation/store_create.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>

#include "foundation/data_dir.hpp"
#include "velmorant/store/foundation/connection_setup.hpp"
#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/file_check.hpp"
#include "velmorant/store/foundation/wal_owner.hpp"
#include "velmorant/store/schema/migrations.hpp"

namespace velmorant::store_create {
namespace {

std::unexpected<CoreError> system_failure(const std::filesystem::path& what, int err) {
  return store_error(fmt::format("{}: {}", what.string(), std::strerror(err)));
}

std::filesystem::path beside(const std::filesystem::path& file, std::string_view suffix) {
  return std::filesystem::path(file.string() + std::string(suffix));
}

// The files SQLite keeps beside a database: its rollback journal, its log and the log's index.
std::vector<std::filesystem::path> companions(const std::filesystem::path& db) {
  return {journal_path(db), wal_owner::log_path(db), beside(db, "-shm")};
}

// The size of `file`; -1 when it does not exist.
Result<off_t> size_of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) return st.st_size;
  if (errno == ENOENT) return off_t{-1};
  return system_failure(file, errno);
}

Status remove_file(const std::filesystem::path& file) {
  if (::unlink(file.c_str()) == 0 || errno == ENOENT) return {};
  return system_failure(file, errno);
}

// Flushes a file (or a folder, for the names in it) to the disk.
Status sync_path(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return system_failure(path, errno);
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return system_failure(path, err);
  return {};
}

// The database built under `building`: migrated with its journal in memory and without syncs (a
// kill leaves only a file that the next start removes), then switched to write-ahead logging and
// closed, which copies the switch's log into the file and removes the log.
Status build(const std::filesystem::path& building) {
  constexpr std::string_view kUnsynced = "PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF;";
  constexpr std::string_view kWal = "PRAGMA journal_mode = WAL";
  if (auto st = data_dir::create_private_file(building); !st) return st;
  {
    auto conn = db::Connection::open(building.string(), db::OpenMode::ReadWriteCreate);
    if (!conn) return std::unexpected(conn.error());
    if (auto st = (*conn)->exec(kUnsynced); !st) return st;
    if (auto st = db::configure_connection(**conn); !st) return st;
    if (auto st = migrations::migrate(**conn); !st) return st;
    auto mode = (*conn)->query_text(kWal);
    if (!mode) return std::unexpected(mode.error());
    if (mode->value_or("") != "wal") {
      return store_error(fmt::format("{}: cannot use a write-ahead log", building.string()));
    }
  }
  // Closing the only connection brought its log into the file and removed it; a log still there
  // would hold part of the database.
  auto log = size_of(wal_owner::log_path(building));
  if (!log) return std::unexpected(log.error());
  if (*log > 0) return store_error(fmt::format("{}: the new database's log was left behind", building.string()));
  for (const auto& file : companions(building)) {
    if (auto st = remove_file(file); !st) return st;
  }
  return sync_path(building, 0);
}

}  // namespace

std::filesystem::path building_path(const std::filesystem::path& db) { return beside(db, "-new"); }

std::vector<std::filesystem::path> building_files(const std::filesystem::path& db) {
  auto files = companions(building_path(db));
  files.insert(files.begin(), building_path(db));
  return files;
}

std::filesystem::path journal_path(const std::filesystem::path& db) { return beside(db, "-journal"); }

Status create_database(const std::filesystem::path& db, const std::filesystem::path& blobs) {
  for (const auto& file : building_files(db)) {
    if (auto st = remove_file(file); !st) return st;
  }
  auto stale = companions(db);
  stale.push_back(wal_owner::record_path(db));
  for (const auto& file : stale) {
    if (auto st = remove_file(file); !st) return st;
  }
  {
    std::error_code error;
    std::filesystem::remove_all(blobs, error);
    if (error) return store_error(fmt::format("{}: {}", blobs.string(), error.message()));
  }
  const auto building = building_path(db);
  if (auto st = build(building); !st) {
    (void)remove_file(building);
    return st;
  }
  if (::rename(building.c_str(), db.c_str()) != 0) return system_failure(db, errno);
  return sync_path(db.parent_path(), O_DIRECTORY);
}

Result<bool> settle_journal(const std::filesystem::path& db) {
  const auto journal = journal_path(db);
  auto journal_size = size_of(journal);
  if (!journal_size) return std::unexpected(journal_size.error());
  if (*journal_size <= 0) return false;
  auto db_size = size_of(db);
  if (!db_size) return std::unexpected(db_size.error());
  if (*db_size <= 0) return false;
  if (auto st = data_dir::check_writable(db); !st) return std::unexpected(st.error());
  {
    auto conn = db::Connection::open(db.string(), db::OpenMode::ReadWriteCreate);
    if (!conn) return std::unexpected(conn.error());
    if (sqlite3_db_config((*conn)->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK) {
      return std::unexpected((*conn)->last_error(sqlite3_errcode((*conn)->handle())));
    }
    // The first read rolls a hot journal back.
    if (auto read = (*conn)->query_int64("SELECT count(*) FROM sqlite_master"); !read) {
      if (read.error().is_corrupt()) return std::unexpected(file_check::refusal(db, read.error().message));
      return std::unexpected(read.error());
    }
  }
  auto left = size_of(journal);
  if (!left) return std::unexpected(left.error());
  return *left < 0;
}

}  // namespace velmorant::store_create
