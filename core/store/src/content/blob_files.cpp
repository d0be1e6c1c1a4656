#include "velmorant/store/content/blob_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "velmorant/crypto/sha256.hpp"
#include "velmorant/sanitize/files.hpp"
#include "velmorant/store/content/blob_jobs.hpp"
#include "velmorant/store/ai/content_reads.hpp"
#include "velmorant/store/foundation/file_io.hpp"
#include "velmorant/store/foundation/read.hpp"
#include "velmorant/store/foundation/writer.hpp"

namespace velmorant::blobs {
namespace {

constexpr std::string_view kBlobFolder = "blobs";
constexpr std::string_view kOpenedFolder = "opened";

std::atomic<std::uint64_t> g_part_counter{0};

CoreError blob_io(const std::string& what) { return CoreError::store(fmt::format("blob io: {}", what)); }
CoreError copy_error(const std::string& what) { return CoreError::store(fmt::format("attachment copy: {}", what)); }
std::string errno_text() { return std::strerror(errno); }

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() { return std::exchange(fd, -1); }
};

// Flushes a folder's entries (a new name, a rename) to disk.
bool sync_folder(const std::filesystem::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.fd < 0) return false;
  return ::fsync(fd.fd) == 0;
}

// Creates `folder` and every missing folder above it, flushing each parent that gained an entry.
Status make_folders(const std::filesystem::path& folder, CoreError (*fail)(const std::string&), mode_t mode) {
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  for (auto p = folder; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(fail(errno_text()));
    if (!sync_folder(it->parent_path())) return std::unexpected(fail(errno_text()));
  }
  return {};
}

// Pins by file path; the count allows the same bytes to be pinned by two drafts at once.
std::mutex g_pin_lock;
std::map<std::string, int>& pins() {
  // never destroyed: the core's threads may still use it while the process exits
  static std::map<std::string, int>& table = *new std::map<std::string, int>;
  return table;
}

void delete_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Copies `source` to a new private file `dest` (0600, never following a link at `dest`).
Status copy_private(const std::filesystem::path& source, const std::filesystem::path& dest) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return std::unexpected(copy_error(errno_text()));
  Fd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) return std::unexpected(copy_error(errno_text()));
  std::array<std::uint8_t, 65536> buffer{};
  for (;;) {
    const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(copy_error(errno_text()));
    }
    if (n == 0) break;
    if (!file_io::write_all(out.fd, {buffer.data(), static_cast<std::size_t>(n)})) return std::unexpected(copy_error(errno_text()));
  }
  if (::fchmod(out.fd, 0600) != 0) return std::unexpected(copy_error(errno_text()));
  return {};
}

}  // namespace

bool is_digest(std::string_view digest) {
  if (digest.size() != 64) return false;
  for (char c : digest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::filesystem::path blob_folder(const std::filesystem::path& dir) { return dir / kBlobFolder; }

std::filesystem::path blob_path(const std::filesystem::path& folder, std::string_view digest) {
  const std::string sub = digest.size() < 2 ? std::string("00") : std::string(digest.substr(0, 2));
  return folder / sub / std::string(digest);
}

struct BlobWriter::Digest {
  crypto::Sha256 sum;
};

BlobWriter::BlobWriter(std::filesystem::path folder, std::filesystem::path part, int fd, std::unique_ptr<Digest> digest)
    : folder_(std::move(folder)), part_(std::move(part)), fd_(fd), digest_(std::move(digest)) {}

BlobWriter::BlobWriter(BlobWriter&& other) noexcept
    : folder_(std::move(other.folder_)),
      part_(std::exchange(other.part_, {})),
      fd_(std::exchange(other.fd_, -1)),
      size_(std::exchange(other.size_, 0)),
      digest_(std::move(other.digest_)) {}

BlobWriter& BlobWriter::operator=(BlobWriter&& other) noexcept {
  if (this != &other) {
    discard();
    folder_ = std::move(other.folder_);
    part_ = std::exchange(other.part_, {});
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
    digest_ = std::move(other.digest_);
  }
  return *this;
}

BlobWriter::~BlobWriter() { discard(); }

void BlobWriter::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!part_.empty()) delete_quietly(std::exchange(part_, {}));
}

Result<BlobWriter> BlobWriter::open(const std::filesystem::path& folder) {
  if (auto made = make_folders(folder, blob_io, 0700); !made) return std::unexpected(made.error());
  auto digest = std::make_unique<Digest>();
  const std::uint64_t n = g_part_counter.fetch_add(1, std::memory_order_relaxed);
  auto part = folder / fmt::format("part.{}.{}", static_cast<long long>(::getpid()), n);
  const int fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(blob_io(errno_text()));
  return BlobWriter(folder, std::move(part), fd, std::move(digest));
}

Status BlobWriter::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return std::unexpected(blob_io("writer already spent"));
  digest_->sum.update(bytes);
  if (!file_io::write_all(fd_, bytes)) return std::unexpected(blob_io(errno_text()));
  size_ += bytes.size();
  return {};
}

Status BlobWriter::restart() {
  if (fd_ < 0) return std::unexpected(blob_io("writer already spent"));
  digest_->sum.restart();
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return std::unexpected(blob_io(errno_text()));
  size_ = 0;
  return {};
}

Result<std::string> BlobWriter::commit() {
  if (fd_ < 0) return std::unexpected(blob_io("writer already spent"));
  std::string digest = crypto::hex(digest_->sum.finish());
  // The bytes reach the disk before the name does, so the name never points at a short file.
  if (::fsync(fd_) != 0) return std::unexpected(blob_io(errno_text()));
  if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(blob_io(errno_text()));
  const auto target = blob_path(folder_, digest);
  const auto parent = target.parent_path();
  if (auto made = make_folders(parent, blob_io, 0700); !made) return std::unexpected(made.error());
  if (::rename(part_.c_str(), target.c_str()) != 0) return std::unexpected(blob_io(errno_text()));
  part_.clear();
  if (!sync_folder(parent)) return std::unexpected(blob_io(errno_text()));
  return digest;
}

std::size_t remove_part_files(const std::filesystem::path& folder) {
  std::size_t removed = 0;
  auto sweep = [&](const std::filesystem::path& in, auto& self, int depth) -> void {
    std::error_code error;
    for (std::filesystem::directory_iterator it(in, error), end; !error && it != end; it.increment(error)) {
      const auto name = it->path().filename().string();
      const bool folder = depth == 0 && name.size() == 2;
      if (!folder && !name.starts_with("part.")) continue;  // a blob: its name says so, no status read
      const auto status = it->symlink_status(error);
      if (error) continue;
      if (std::filesystem::is_directory(status)) {
        if (folder) self(it->path(), self, depth + 1);
      } else if (std::filesystem::is_regular_file(status) && name.starts_with("part.")) {
        std::error_code gone;
        if (std::filesystem::remove(it->path(), gone)) ++removed;
      }
    }
  };
  sweep(folder, sweep, 0);
  return removed;
}

Result<std::string> write_blob_file(const std::filesystem::path& folder, std::span<const std::uint8_t> bytes) {
  auto writer = BlobWriter::open(folder);
  if (!writer) return std::unexpected(writer.error());
  if (auto written = writer->write(bytes); !written) return std::unexpected(written.error());
  return writer->commit();
}

BlobPin::BlobPin(std::filesystem::path path, std::string digest) : path_(std::move(path)), digest_(std::move(digest)) {
  std::lock_guard lock(g_pin_lock);
  ++pins()[path_.string()];
}

BlobPin::~BlobPin() { release(); }

BlobPin::BlobPin(BlobPin&& other) noexcept
    : path_(std::exchange(other.path_, {})), digest_(std::exchange(other.digest_, {})) {}

BlobPin& BlobPin::operator=(BlobPin&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::exchange(other.path_, {});
    digest_ = std::exchange(other.digest_, {});
  }
  return *this;
}

void BlobPin::release() {
  if (path_.empty()) return;
  std::lock_guard lock(g_pin_lock);
  auto it = pins().find(path_.string());
  if (it != pins().end() && --it->second <= 0) pins().erase(it);
  path_.clear();
}

bool is_pinned(const std::filesystem::path& path) {
  std::lock_guard lock(g_pin_lock);
  return pins().contains(path.string());
}

Result<BlobPin> write_draft_blob(Store& store, std::span<const std::uint8_t> bytes) {
  PoisonGuard guard(store.blob_lock);
  if (guard.poisoned()) return std::unexpected(CoreError::store("blob gate poisoned"));
  const auto folder = blob_folder(store.dir);
  auto digest = write_blob_file(folder, bytes);
  if (!digest) return std::unexpected(digest.error());
  auto path = blob_path(folder, *digest);
  return BlobPin(std::move(path), std::move(*digest));
}

Result<StoredAttachment> store_attachment_file(Store& store, std::int64_t attachment_id,
                                               std::string_view message_remote_id,
                                               std::string_view attachment_remote_id, BlobWriter writer) {
  PoisonGuard guard(store.blob_lock);
  if (guard.poisoned()) return std::unexpected(CoreError::store("blob gate poisoned"));
  const auto size = static_cast<std::int64_t>(writer.size());
  auto digest = writer.commit();
  if (!digest) return std::unexpected(digest.error());
  auto link = writer::call(store.writer, true, [&](WriteTx& tx) {
    return jobs::record_blob(tx, attachment_id, message_remote_id, attachment_remote_id, *digest, size);
  });
  if (!link) return std::unexpected(link.error());
  const auto path = blob_path(blob_folder(store.dir), *digest);
  if (!link->keep && !is_pinned(path)) delete_quietly(path);
  return StoredAttachment{std::move(*digest), link->linked};
}

Result<StoredAttachment> store_attachment(Store& store, std::int64_t attachment_id, std::string_view message_remote_id,
                                          std::string_view attachment_remote_id, std::span<const std::uint8_t> bytes) {
  auto writer = BlobWriter::open(blob_folder(store.dir));
  if (!writer) return std::unexpected(writer.error());
  if (auto written = writer->write(bytes); !written) return std::unexpected(written.error());
  return store_attachment_file(store, attachment_id, message_remote_id, attachment_remote_id, std::move(*writer));
}

Result<std::string> store_attachment_bytes(Store& store, std::int64_t attachment_id, std::string_view message_remote_id,
                                           std::string_view attachment_remote_id,
                                           std::span<const std::uint8_t> bytes) {
  auto stored = store_attachment(store, attachment_id, message_remote_id, attachment_remote_id, bytes);
  if (!stored) return std::unexpected(stored.error());
  return std::move(stored->digest);
}

Result<std::optional<std::string>> open_attachment_copy(Store& store, std::int64_t attachment_id) {
  auto row = read::with_reader(*store.readers,
                               [&](db::Connection& conn) { return queries::attachment_file_row(conn, attachment_id); });
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(CoreError::not_found());
  if (!(*row)->sha256) return std::optional<std::string>{};
  const std::string digest = *(*row)->sha256;
  if (!is_digest(digest)) return std::unexpected(CoreError::store("attachment copy: stored digest is malformed"));

  PoisonGuard guard(store.blob_lock);
  if (guard.poisoned()) return std::unexpected(CoreError::store("blob gate poisoned"));
  const auto source = blob_path(blob_folder(store.dir), digest);
  std::error_code ec;
  const auto source_size = std::filesystem::file_size(source, ec);
  if (ec) return std::optional<std::string>{};

  const auto opened = store.dir / kOpenedFolder;
  const auto folder = opened / fmt::format("{}-{}", attachment_id, digest.substr(0, 16));
  const auto name = files::safe_attachment_name((*row)->filename, (*row)->mime);
  const auto dest = folder / name;

  struct stat st {};
  const bool reusable = ::lstat(dest.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                        static_cast<std::uintmax_t>(st.st_size) == source_size;
  if (!reusable) {
    if (auto made = make_folders(folder, copy_error, 0700); !made) return std::unexpected(made.error());
    // Folders made by an earlier build may be wider; the copies are the user's alone.
    if (::chmod(opened.c_str(), 0700) != 0 || ::chmod(folder.c_str(), 0700) != 0) {
      return std::unexpected(copy_error(errno_text()));
    }
    delete_quietly(dest);
    if (auto copied = copy_private(source, dest); !copied) return std::unexpected(copied.error());
    auto touched = writer::call(store.writer, false, [&](WriteTx& tx) { return jobs::touch_blob(tx, digest); });
    if (!touched) return std::unexpected(touched.error());
  }
  return std::optional<std::string>{dest.string()};
}

}  // namespace velmorant::blobs

namespace velmorant::store {

Status remove_account(Store& store, std::int64_t account_id, bool discard_pending) {
  PoisonGuard guard(store.blob_lock);
  if (guard.poisoned()) return std::unexpected(CoreError::store("blob gate poisoned"));
  auto digests = writer::call(store.writer, false,
                              [&](WriteTx& tx) { return jobs::remove_account(tx, account_id, discard_pending); });
  if (!digests) return std::unexpected(digests.error());
  const auto folder = blobs::blob_folder(store.dir);
  for (const auto& digest : *digests) {
    if (!blobs::is_digest(digest)) continue;  // never a path made from a malformed stored value
    const auto path = blobs::blob_path(folder, digest);
    if (blobs::is_pinned(path)) continue;
    blobs::delete_quietly(path);
  }
  std::error_code ignored;
  std::filesystem::remove_all(store.dir / blobs::kOpenedFolder, ignored);
  return {};
}

}  // namespace velmorant::store
