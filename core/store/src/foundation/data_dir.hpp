// The data directory's own files: creation with private modes, and the lock that keeps a second
// process (or a second open in this one) out while a store is open.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/file_check.hpp"

namespace velmorant::data_dir {

// Creates `dir` and every missing parent. Folders made here get mode 0700 whatever the umask;
// existing ones are left as they are. Failure: "{dir}: {system error}".
[[nodiscard]] Status create(const std::filesystem::path& dir);

inline constexpr mode_t kPrivateFolder = 0700;
inline constexpr mode_t kPrivateFile = 0600;

// Creates `file` empty with mode 0600 whatever the umask, unless it exists already.
[[nodiscard]] Status create_private_file(const std::filesystem::path& file);

// Fails with "{file}: attempt to write a readonly database" when `file` exists and cannot be
// opened for writing, before SQLite opens it (SQLite would fall back to reading and leave an
// empty log behind when the first write fails).
[[nodiscard]] Status check_writable(const std::filesystem::path& file);

// Narrows the mode of `path` to `mode` when it has bits beyond it (a folder at 0755 or a file at
// 0644 left by an earlier build or another tool). Gives what changed ("0644 -> 0600"), nothing when
// the path was private already, is missing or is a link (a link is left alone, and so is its
// target). Failure: "{path}: {system error}".
[[nodiscard]] Result<std::optional<std::string>> make_private(const std::filesystem::path& path, mode_t mode);

// The lock file of a data directory.
[[nodiscard]] std::filesystem::path lock_path(const std::filesystem::path& dir);

// Takes the directory's advisory lock and returns the descriptor that holds it (closing the
// descriptor lets go). Fails when another open holds it.
[[nodiscard]] Result<int> lock(const std::filesystem::path& dir);

// The open marker, kept in the lock file while a store is open. `mark_open` (with the lock held)
// gives how the last open of the directory ended: closed; not closed, the marker still there (a
// crash, a kill, a lost machine); or with the file found damaged (its check refused the open, or
// the check after an open found damage and the store was closed as it was); and sets the marker,
// durably. Once the open has finished, `opened` notes the store's file health; `close_marker`, as
// the store closes, puts the closed marker (of the same length) in its place when the open had
// finished, or the damaged one when the file was found damaged (the next open then checks it
// again), and forgets the note. `mark_damaged` puts the damaged marker in place at once, for an
// open refused because the file is damaged. The next open checks the file first after either of
// the last two.
enum class LastRun { closed, not_closed, found_damaged };
[[nodiscard]] Result<LastRun> mark_open(int lock_fd, const std::filesystem::path& dir);
void opened(int lock_fd, std::shared_ptr<file_check::FileHealth> health);
void close_marker(int lock_fd);
void mark_damaged(int lock_fd);

}  // namespace velmorant::data_dir
