// The data directory's own files: creation with private modes, and the lock that keeps a second
// process (or a second open in this one) out while a store is open.
#pragma once

#include <filesystem>

#include "velmorant/store/foundation/error.hpp"

namespace velmorant::data_dir {

// Creates `dir` and every missing parent. Folders made here get mode 0700 whatever the umask;
// existing ones are left as they are. Failure: "{dir}: {system error}".
[[nodiscard]] Status create(const std::filesystem::path& dir);

// Creates `file` empty with mode 0600 whatever the umask, unless it exists already.
[[nodiscard]] Status create_private_file(const std::filesystem::path& file);

// Fails with "{file}: attempt to write a readonly database" when `file` exists and cannot be
// opened for writing, before SQLite opens it (SQLite would fall back to reading and leave an
// empty log behind when the first write fails).
[[nodiscard]] Status check_writable(const std::filesystem::path& file);

// Takes the directory's advisory lock and returns the descriptor that holds it (closing the
// descriptor lets go). Fails when another open holds it.
[[nodiscard]] Result<int> lock(const std::filesystem::path& dir);

}  // namespace velmorant::data_dir
