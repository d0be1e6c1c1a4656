// Opening a store with a say in what the open tells the log, and the files that make up a store.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velmorant/store/foundation/store.hpp"

namespace velmorant::store {

// What the open tells the log: a folder or file of the store made private, the check of the
// file after an unclean shutdown. Standard error when not given.
using OpenNotice = std::function<void(const std::string&)>;

// store::open, with the open's log lines going to `notice`.
//
// Before anything is written: the store's folder becomes 0700 and its files 0600 (they may have
// been left wider by an earlier build or a copy), and after an unclean shutdown (the open marker
// or a log with frames left behind) the database file is checked; a damaged one is refused
// (file_check::refusal) and left as it is, and so is any open that SQLite fails as corrupt.
[[nodiscard]] Result<std::shared_ptr<Store>> open(const std::filesystem::path& dir, Clock clock, OpenNotice notice);

// The files and folders that make up a store in `dir`: the database, its log, the log's
// shared-memory index, the log's owner record, the lock file (which also holds the open marker)
// and the blob files' folder. A copy needs every one that exists; the index and the lock file may
// be left out.
[[nodiscard]] std::vector<std::filesystem::path> store_files(const std::filesystem::path& dir);

// Closing: writes what the search indexes hold to the file the next opening reads them from
// (held_file.hpp), with its token in one write job; nothing when they hold nothing (never built,
// or being built). Called by ~Store before the writer drains.
void keep_search_indexes(Store& store);

}  // namespace velmorant::store
