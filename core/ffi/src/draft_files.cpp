// Draft attachments and signatures. An attached file is read and written into the blob store on
// the caller's thread, so the writer only inserts rows; the file stays pinned against clean-up (an
// account removal deleting the blobs only it used) until the row that names it has committed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "velmorant/ffi/core.hpp"
#include "velmorant/store/content/attachments.hpp"
#include "velmorant/store/content/blob_files.hpp"
#include "velmorant/store/drafts/draft_files.hpp"

namespace velmorant {
namespace {

// The whole file, or the description of why it could not be read.
std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::string& path) {
  auto failure = [] { return std::unexpected(std::generic_category().message(errno)); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure();
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      auto failed = failure();
      ::close(fd);
      return failed;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

Result<std::int64_t> Core::add_attachment(std::int64_t draft_id, const std::string& path, const std::string& filename,
                                          const std::optional<std::string>& mime) {
  auto opened = store();
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(CoreError::invalid_argument("couldn't read the file: " + bytes.error()));
  // Written and pinned under the store's blob lock; the pin lives until the job has answered.
  auto pin = blobs::write_draft_blob(**opened, *bytes);
  if (!pin) return std::unexpected(std::move(pin.error()));
  const auto size = static_cast<std::uint64_t>(bytes->size());
  const std::string& digest = pin->digest();
  std::optional<std::string_view> mime_text;
  if (mime) mime_text = *mime;
  return write([&](WriteTx& tx) -> Result<std::int64_t> {
    if (auto recorded = blobs::record_blob(tx, digest, static_cast<std::int64_t>(size)); !recorded) {
      return std::unexpected(recorded.error());
    }
    return drafts::add_attachment(tx, draft_id, digest, filename, mime_text, size);
  });
}

Status Core::remove_draft_attachment(std::int64_t attachment_id) {
  return write([&](WriteTx& tx) { return drafts::remove_attachment(tx, attachment_id); });
}

Status Core::remove_carried_file(std::int64_t draft_id, std::int64_t carried_id) {
  return write([&](WriteTx& tx) { return drafts::drop_carried_file(tx, draft_id, carried_id); });
}

Result<std::optional<ComposeDoc>> Core::signature(std::int64_t account) {
  auto opened = store();
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto doc = read::account_signature(*(*opened)->readers, account);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // The store keeps no signature as NULL, which reads as the empty document.
  if (doc->is_blank()) return std::optional<ComposeDoc>{};
  return std::optional<ComposeDoc>(std::move(*doc));
}

Status Core::set_signature(std::int64_t account, const ComposeDoc& signature, std::optional<std::int64_t> open_draft) {
  return write([&](WriteTx& tx) { return accounts::set_signature(tx, account, signature, open_draft); });
}

Result<bool> Core::take_signature_offer(std::int64_t account) {
  auto opened = store();
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto open = read::signature_not_offered(*(*opened)->readers, account);
  if (!open) return std::unexpected(std::move(open.error()));
  if (!*open) return false;
  auto marked = write([&](WriteTx& tx) { return accounts::mark_signature_offered(tx, account); });
  if (!marked) return std::unexpected(std::move(marked.error()));
  return true;
}

}  // namespace velmorant
