// A new store's database, built whole under a name of its own and renamed into place, and the
// rollback journal a change cut short can leave beside a database.
//
// SQLite makes a new database in steps (the file, the switch to write-ahead logging, each
// migration), and a start killed between two of them used to leave a database that was neither
// absent nor whole: the switch's rollback journal stayed behind, hot, and only a connection that
// may write can roll it back. So the database is built under `building_path`, synced, and renamed
// over the empty or missing file: a kill at any point leaves no database (and the next start
// builds it again) or a complete one.
#pragma once

#include <filesystem>
#include <vector>

#include "velmorant/store/foundation/error.hpp"

namespace velmorant::store_create {

// Where a new database is built ("<db>-new"), and the files SQLite may leave beside it.
[[nodiscard]] std::filesystem::path building_path(const std::filesystem::path& db);
[[nodiscard]] std::vector<std::filesystem::path> building_files(const std::filesystem::path& db);

// The rollback journal of `db` ("<db>-journal").
[[nodiscard]] std::filesystem::path journal_path(const std::filesystem::path& db);

// Builds the database of a store whose file is missing or empty: removes what an earlier build
// cut short left (the building files, and beside `db` a rollback journal, a log that replays
// nothing, its index and its record, which belong to no database now, and `blobs`, whose files no
// database refers to), builds the database migrated and in write-ahead logging under
// `building_path`, syncs it, renames it to `db` and syncs the folder. The caller has refused a
// log that would replay (wal_owner::check) before.
[[nodiscard]] Status create_database(const std::filesystem::path& db, const std::filesystem::path& blobs);

// Rolls back a change that a kill cut short in a rollback journal beside `db` (a switch to
// write-ahead logging by an earlier build), on a connection that may write and never checkpoints,
// as SQLite does at the first read; a connection that may only read cannot, and fails every read
// with "attempt to write a readonly database". Gives whether a journal was rolled back; false when
// there is none, it is empty, or the database is missing or empty (create_database removes it).
[[nodiscard]] Result<bool> settle_journal(const std::filesystem::path& db);

}  // namespace velmorant::store_create
