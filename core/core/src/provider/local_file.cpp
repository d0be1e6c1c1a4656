// A draft's attachment files, read away from the runtime's threads a range at a time,
// and the spool files that hold downloads while a draft is made from them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <utility>  // Asio 1.74's awaitable uses std::exchange without including it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velmorant/core/local_file.hpp"
#include "velmorant/core/provider.hpp"

namespace velmorant::provider {
namespace {

namespace asio = boost::asio;
using Bytes = std::shared_ptr<const std::string>;

asio::thread_pool& file_pool() {
  static asio::thread_pool pool(2);
  return pool;
}

}  // namespace

ProviderError file_missing() {
  return ProviderError::permanent("fileMissing", "the attachment isn't on this device any more");
}

namespace {

// A nameless file in `folder`: O_TMPFILE where the file system has it, else a named one unlinked
// at once.
int nameless_file(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = folder + "/velmorant-spool-XXXXXX";
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) ::unlink(name.c_str());
  return named;
}

}  // namespace

ProviderResult<std::shared_ptr<LocalFile>> LocalFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(file_missing());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return std::unexpected(file_missing());
  }
  if (S_ISREG(st.st_mode)) return std::shared_ptr<LocalFile>(new LocalFile(fd));
  auto copy = spool();
  if (!copy) {
    ::close(fd);
    return copy;
  }
  std::array<std::uint8_t, 64 * 1024> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    if (n < 0 || !(*copy)->write(std::span(buffer.data(), static_cast<std::size_t>(n)))) {
      ::close(fd);
      return std::unexpected(file_missing());
    }
  }
  ::close(fd);
  return copy;
}

namespace {

// Runs on the file pool.
Awaitable<ProviderResult<std::shared_ptr<LocalFile>>> open_here(std::string path) { co_return LocalFile::open(path); }

}  // namespace

Awaitable<ProviderResult<std::shared_ptr<LocalFile>>> open_local_file(std::string path) {
  ProviderResult<std::shared_ptr<LocalFile>> opened = std::unexpected(file_missing());
  try {
    opened = co_await asio::co_spawn(file_pool(), open_here(std::move(path)), asio::use_awaitable);
  } catch (...) {
    opened = std::unexpected(file_missing());
  }
  co_return opened;
}

ProviderResult<std::shared_ptr<LocalFile>> LocalFile::spool(const std::string& folder) {
  std::string where = folder;
  if (where.empty()) {
    std::error_code ec;
    where = std::filesystem::temp_directory_path(ec).string();
    if (ec) where = "/tmp";
  }
  const int fd = nameless_file(where);
  if (fd < 0) return std::unexpected(ProviderError::transient("no spool file could be made for the draft's files"));
  return std::shared_ptr<LocalFile>(new LocalFile(fd));
}

LocalFile::~LocalFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint64_t LocalFile::size() const {
  struct stat st {};
  return ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool LocalFile::read(std::uint64_t offset, std::size_t length, std::string& out) const {
  const std::size_t at = out.size();
  out.resize(at + length);
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd_, out.data() + at + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.resize(at);
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(at + got);
  return true;
}

bool LocalFile::restart() {
  end_ = 0;
  return ::ftruncate(fd_, 0) == 0;
}

bool LocalFile::write(std::span<const std::uint8_t> bytes) {
  std::size_t put = 0;
  while (put < bytes.size()) {
    const ssize_t n = ::pwrite(fd_, bytes.data() + put, bytes.size() - put, static_cast<off_t>(end_ + put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    put += static_cast<std::size_t>(n);
  }
  end_ += put;
  return true;
}

namespace {

Awaitable<ProviderResult<std::string>> run_work(std::function<ProviderResult<std::string>()> work) {
  co_return work();
}

}  // namespace

Awaitable<ProviderResult<std::string>> on_file_pool(std::function<ProviderResult<std::string>()> work) {
  ProviderResult<std::string> done = std::unexpected(file_missing());
  try {
    done = co_await asio::co_spawn(file_pool(), run_work(std::move(work)), asio::use_awaitable);
  } catch (...) {
    done = std::unexpected(file_missing());
  }
  co_return done;
}

Awaitable<ProviderResult<Bytes>> read_file_range(std::shared_ptr<const LocalFile> file, std::uint64_t offset,
                                                 std::size_t length) {
  // Named and moved in: g++ 12 destroys a temporary inside a co_await expression twice.
  std::function<ProviderResult<std::string>()> work = [file, offset, length]() -> ProviderResult<std::string> {
    std::string out;
    out.reserve(length);
    if (!file->read(offset, length, out) || out.size() != length) return std::unexpected(file_missing());
    return out;
  };
  auto read = co_await on_file_pool(std::move(work));
  if (!read) co_return std::unexpected(std::move(read.error()));
  co_return std::make_shared<const std::string>(std::move(*read));
}

}  // namespace velmorant::provider
