#include "foundation/data_dir.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace velmorant::data_dir {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr const char* kLockName = "velmorant.lock";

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

Result<int> lock(const std::filesystem::path& dir) {
  const std::filesystem::path file = dir / kLockName;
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

}  // namespace velmorant::data_dir
