#include "foundation/data_dir.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace velmorant::data_dir {
namespace {

constexpr mode_t kFolderMode = kPrivateFolder;
constexpr mode_t kFileMode = kPrivateFile;
constexpr const char* kLockName = "velmorant.lock";
constexpr char kOpenMarker[] = "open\n";
// What a clean close leaves in the marker's place: as long as it, so that the lock file keeps its
// size and its block from one run to the next, and the sync that makes the next open's marker
// durable writes that block alone. When the close emptied the file, each open grew it again, and
// its sync waited for the file system's journal to commit whatever else was pending on the disk,
// several times longer than a write in place while other programs wrote much
// (docs/performance-history.md, "29 December 2026: where the slowest launches go; the reader built
// on first use, the open marker written in place"). The window's first list waits for the opening,
// and so for it.
constexpr char kClosedMarker[] = "shut\n";
static_assert(sizeof kClosedMarker == sizeof kOpenMarker);
// What a store found damaged leaves, at its close or as its open is refused: the next open checks
// the file first, as after a crash, and says what happened.
constexpr char kDamagedMarker[] = "harm\n";
static_assert(sizeof kDamagedMarker == sizeof kOpenMarker);

// A marker written over the one in place; a failed write leaves that one, the open marker.
void put_marker(int lock_fd, const char (&marker)[sizeof kOpenMarker]) {
  (void)::pwrite(lock_fd, marker, sizeof kOpenMarker - 1, 0);
}

std::unexpected<CoreError> system_failure(const std::filesystem::path& what, int err) {
  return store_error(fmt::format("{}: {}", what.string(), std::strerror(err)));
}

}  // namespace

Status create(const std::filesystem::path& dir) {
  if (dir.empty()) return store_error(": no data directory given");
  std::filesystem::path so_far;
  for (const auto& part : dir) {
    so_far /= part;
    const std::string p = so_far.string();
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return system_failure(dir, ENOTDIR);
      continue;
    }
    if (errno != ENOENT) return system_failure(dir, errno);
    if (::mkdir(p.c_str(), kFolderMode) != 0) {
      if (errno == EEXIST) continue;  // made meanwhile by someone else
      return system_failure(dir, errno);
    }
    if (::chmod(p.c_str(), kFolderMode) != 0) return system_failure(dir, errno);
  }
  return {};
}

Status create_private_file(const std::filesystem::path& file) {
  const std::string p = file.string();
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
  if (fd < 0) {
    if (errno == EEXIST) return {};
    return system_failure(file, errno);
  }
  const int rc = ::fchmod(fd, kFileMode);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return system_failure(file, err);
  return {};
}

Status check_writable(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  const int err = errno;
  if (err == ENOENT) return {};
  if (err == EACCES || err == EPERM || err == EROFS) {
    return store_error(fmt::format("{}: attempt to write a readonly database", file.string()));
  }
  return system_failure(file, err);
}

Result<std::optional<std::string>> make_private(const std::filesystem::path& path, mode_t mode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return system_failure(path, errno);
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::optional<std::string>{};
  const mode_t had = st.st_mode & 07777;
  if ((had & ~mode) == 0) return std::optional<std::string>{};
  const mode_t now = had & mode;
  if (::chmod(path.c_str(), now) != 0) return system_failure(path, errno);
  return std::optional<std::string>(fmt::format("{:04o} -> {:04o}", had, now));
}

std::filesystem::path lock_path(const std::filesystem::path& dir) { return dir / kLockName; }

Result<int> lock(const std::filesystem::path& dir) {
  const std::filesystem::path file = lock_path(dir);
  if (auto st = create_private_file(file); !st) return std::unexpected(st.error());
  const std::string p = file.string();
  const int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return system_failure(file, errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      return store_error(fmt::format("{}: the data directory is already open", dir.string()));
    }
    return system_failure(file, err);
  }
  return fd;
}

Result<LastRun> mark_open(int lock_fd, const std::filesystem::path& dir) {
  const std::filesystem::path file = lock_path(dir);
  char seen[sizeof kOpenMarker] = {};
  ssize_t got = -1;
  do {
    got = ::pread(lock_fd, seen, sizeof seen, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return system_failure(file, errno);
  const std::string_view marker(kOpenMarker, sizeof kOpenMarker - 1);
  const std::string_view found(seen, static_cast<std::size_t>(got));
  const bool was_open = found.starts_with(marker);
  if (!was_open) {
    if (::pwrite(lock_fd, marker.data(), marker.size(), 0) != static_cast<ssize_t>(marker.size())) {
      return system_failure(file, errno);
    }
    // A file of another length (empty after an earlier build's close) takes the marker's once.
    const bool sized = got == static_cast<ssize_t>(marker.size());
    if ((!sized && ::ftruncate(lock_fd, static_cast<off_t>(marker.size())) != 0) || ::fdatasync(lock_fd) != 0) {
      return system_failure(file, errno);
    }
  }
  if (was_open) return LastRun::not_closed;
  return found.starts_with(std::string_view(kDamagedMarker, sizeof kDamagedMarker - 1)) ? LastRun::found_damaged
                                                                                         : LastRun::closed;
}

void mark_damaged(int lock_fd) {
  // Not synced, as a close's marker: lost with the machine, the open marker stays, and the next
  // open checks the file all the same.
  if (lock_fd >= 0) put_marker(lock_fd, kDamagedMarker);
}

namespace {
struct Opened {
  std::mutex lock;
  std::map<int, std::shared_ptr<file_check::FileHealth>> by_fd;
};
Opened& opened_stores() {
  static Opened* all = new Opened;  // never destroyed: stores may close during exit
  return *all;
}
}  // namespace

void opened(int lock_fd, std::shared_ptr<file_check::FileHealth> health) {
  std::lock_guard guard(opened_stores().lock);
  opened_stores().by_fd[lock_fd] = std::move(health);
}

void close_marker(int lock_fd) {
  std::shared_ptr<file_check::FileHealth> health;
  bool finished = false;
  {
    std::lock_guard guard(opened_stores().lock);
    auto found = opened_stores().by_fd.find(lock_fd);
    if (found != opened_stores().by_fd.end()) {
      finished = true;
      health = std::move(found->second);
      opened_stores().by_fd.erase(found);
    }
  }
  if (!finished) return;
  // Not synced: a close lost with the machine leaves the open marker, and the next open checks
  // the file first, as after a crash.
  put_marker(lock_fd, health && file_check::found_damaged(*health) ? kDamagedMarker : kClosedMarker);
}

}  // namespace velmorant::data_dir
