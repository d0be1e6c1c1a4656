#include "velmorant/shell/compose/pasted_pictures.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include <velmorant/platform/app_identity.hpp>
#include <velmorant/platform/desktop_platform.hpp>
#include <velmorant/platform/perf_report.hpp>

namespace velmorant::shell {
namespace {

std::string failure(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// The private folder, made when missing; refused when it is a link, not ours, or reachable by
// others (a folder of ours with wider modes is narrowed).
std::expected<int, std::string> openPrivateFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(failure("mkdir", errno));
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(failure("the picture folder can't be opened", errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
    ::close(fd);
    return std::unexpected(std::string("the picture folder belongs to someone else"));
  }
  if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(failure("chmod", error));
  }
  return fd;
}

std::string randomName() {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = "p-";
  for (int i = 0; i < 12; ++i) name += kDigits[engine() % (sizeof(kDigits) - 1)];
  return name;
}

}  // namespace

PastedPictures::PastedPictures(std::filesystem::path root) : root_(std::move(root)) {}

PastedPictures PastedPictures::standard() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    std::error_code error;
    if (std::filesystem::is_directory(runtime, error)) return PastedPictures(runtime);
  }
  const auto data = platform::DesktopPlatform::dataDirectory(platform::AppIdentity::standard(), platform::processEnvironment());
  if (data) return PastedPictures(*data);
  return PastedPictures(std::filesystem::temp_directory_path());
}

std::expected<std::filesystem::path, std::string> PastedPictures::write(const QByteArray& png) const {
  const std::expected<int, std::string> opened = openPrivateFolder(folder());
  if (!opened) return std::unexpected(opened.error());
  const Descriptor parent(*opened);
  std::string name;
  for (int attempt = 0;; ++attempt) {
    name = randomName();
    if (::mkdirat(parent.get(), name.c_str(), 0700) == 0) break;
    if (errno != EEXIST || attempt == 16) return std::unexpected(failure("mkdir", errno));
  }
  const auto removeFolder = [&] { ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR); };
  const int dirFd = ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) {
    const int error = errno;
    removeFolder();
    return std::unexpected(failure("open", error));
  }
  const Descriptor dir(dirFd);
  const Descriptor file(
      ::openat(dir.get(), fileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) {
    const int error = errno;
    removeFolder();
    return std::unexpected(failure("create", error));
  }
  const char* data = png.constData();
  std::size_t left = static_cast<std::size_t>(png.size());
  while (left > 0) {
    const ssize_t written = ::write(file.get(), data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int error = written < 0 ? errno : EIO;
      ::unlinkat(dir.get(), fileName, 0);
      removeFolder();
      return std::unexpected(failure("write", error));
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return folder() / name / fileName;
}

bool PastedPictures::release(const std::filesystem::path& file) const {
  if (file.filename() != fileName || file.parent_path().parent_path() != folder()) return false;
  const std::string name = file.parent_path().filename().string();
  if (name.rfind("p-", 0) != 0) return false;
  const std::expected<int, std::string> opened = openPrivateFolder(folder());
  if (!opened) return false;
  const Descriptor parent(*opened);
  const Descriptor dir(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return false;
  const bool removed = ::unlinkat(dir.get(), fileName, 0) == 0;
  return ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0 && removed;
}

}  // namespace velmorant::shell
