// Files on this device that a draft's message is made from, read a range at a time and never
// whole, away from the runtime's threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "velmorant/core/async.hpp"
#include "velmorant/core/provider.hpp"
#include "velmorant/core/provider_error.hpp"

namespace velmorant::provider {

// Permanent "fileMissing" "the attachment isn't on this device any more".
[[nodiscard]] ProviderError file_missing();

// A file on this device read a range at a time, never whole: a draft's attachment, or a spool
// file that holds a download while a draft is made from it. A spool file has no name, so it goes
// when its last handle closes, however the program ends. As a `ByteSink` it takes a download
// (appended; `restart` empties it), from the network thread.
class LocalFile final : public ByteSink {
 public:
  // Permanent "fileMissing" "the attachment isn't on this device any more" when `path` cannot be
  // opened for reading. What cannot be read at any offset (a pipe) is read to its end into a
  // spool file. It may wait on the disk or on a pipe's writer: a runtime thread calls
  // `open_local_file` instead.
  [[nodiscard]] static ProviderResult<std::shared_ptr<LocalFile>> open(const std::string& path);
  // A new empty spool file in `folder` (empty: the system's temporary folder, `TMPDIR` first);
  // Transient when none can be made there.
  [[nodiscard]] static ProviderResult<std::shared_ptr<LocalFile>> spool(const std::string& folder = {});
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;
  ~LocalFile() override;

  // The size the file has now.
  [[nodiscard]] std::uint64_t size() const;
  // Up to `length` bytes from `offset`, appended to `out` (fewer only where the file ends); false
  // when the read fails.
  [[nodiscard]] bool read(std::uint64_t offset, std::size_t length, std::string& out) const;
  [[nodiscard]] bool restart() override;
  [[nodiscard]] bool write(std::span<const std::uint8_t> bytes) override;

 private:
  explicit LocalFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::uint64_t end_ = 0;  // where the next write goes
};

// `LocalFile::open` on the file pool.
[[nodiscard]] Awaitable<ProviderResult<std::shared_ptr<LocalFile>>> open_local_file(std::string path);
// Runs `work` (reads of local files) on the file pool (two threads of its own), so that the
// runtime's threads never wait on the disk; a `work` that throws gives Permanent "fileMissing".
[[nodiscard]] Awaitable<ProviderResult<std::string>> on_file_pool(std::function<ProviderResult<std::string>()> work);
// `length` bytes of `file` from `offset`, read on the file pool; Permanent "fileMissing" when the
// file is shorter or cannot be read.
[[nodiscard]] Awaitable<ProviderResult<std::shared_ptr<const std::string>>> read_file_range(
    std::shared_ptr<const LocalFile> file, std::uint64_t offset, std::size_t length);

}  // namespace velmorant::provider
