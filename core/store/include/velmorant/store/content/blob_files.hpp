// Attachment bytes on disk: one file per distinct content under the data directory's "blobs"
// folder, named by the SHA-256 of the bytes, and private copies made for the user to open.
//
// A blob file is written to a temporary "part." name, flushed (file and folder) and renamed into
// place, so a reader sees it whole or not at all and a power loss never leaves a `blob` row naming
// a truncated file. The store's `blob_lock` serialises the operations that record, copy or delete
// files; a file written for a draft is pinned until the draft refers to it, and clean-up never
// deletes a pinned file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/store.hpp"

namespace velmorant::blobs {

// Whether `digest` is 64 lower-case hexadecimal characters (the only text that becomes a path).
[[nodiscard]] bool is_digest(std::string_view digest);

// The "blobs" folder of a data directory.
[[nodiscard]] std::filesystem::path blob_folder(const std::filesystem::path& dir);

// folder / first two characters ("00" when shorter) / digest. Pure path arithmetic.
[[nodiscard]] std::filesystem::path blob_path(const std::filesystem::path& folder, std::string_view digest);

// A blob file written as its bytes arrive, so that they are never held whole: they go to a
// temporary "part." file in the blobs folder and into the digest as they come. `commit` flushes
// the file and renames it into place under its digest; a writer dropped before that deletes its
// part file, so a failed or cut transfer leaves nothing behind. Failures: "blob io: {}".
class BlobWriter {
 public:
  [[nodiscard]] static Result<BlobWriter> open(const std::filesystem::path& folder);
  BlobWriter(BlobWriter&& other) noexcept;
  BlobWriter& operator=(BlobWriter&& other) noexcept;
  BlobWriter(const BlobWriter&) = delete;
  BlobWriter& operator=(const BlobWriter&) = delete;
  ~BlobWriter();

  [[nodiscard]] Status write(std::span<const std::uint8_t> bytes);
  // Drops every byte written so far (a transfer starting again from its first byte).
  [[nodiscard]] Status restart();
  [[nodiscard]] std::uint64_t size() const { return size_; }
  // Flushes the bytes, then renames the file to the blob file of its digest (replacing an existing
  // one in one step) and gives the digest. Takes no lock; the writer is spent afterwards.
  [[nodiscard]] Result<std::string> commit();

 private:
  struct Digest;
  BlobWriter(std::filesystem::path folder, std::filesystem::path part, int fd, std::unique_ptr<Digest> digest);
  void discard();

  std::filesystem::path folder_;
  std::filesystem::path part_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::unique_ptr<Digest> digest_;
};

// Deletes the part files a writer left behind when its process ended mid-transfer (in the blobs
// folder, and in its two-character folders where earlier builds wrote them); for the store's open
// after an unclean shutdown, while it holds the directory's lock, so that no writer of this store
// is running. Gives how many
// went; a file that cannot be deleted is left.
std::size_t remove_part_files(const std::filesystem::path& folder);

// Writes `bytes` as the blob file of their digest (replacing an existing one in one step) and
// gives the digest. Takes no lock. Failures: "blob io: {}".
[[nodiscard]] Result<std::string> write_blob_file(const std::filesystem::path& folder,
                                                  std::span<const std::uint8_t> bytes);

// Keeps a blob file safe from clean-up while it lives: held by whoever is about to make a row
// refer to the file, released once that row has committed.
class BlobPin {
 public:
  BlobPin() = default;
  BlobPin(std::filesystem::path path, std::string digest);
  ~BlobPin();
  BlobPin(BlobPin&& other) noexcept;
  BlobPin& operator=(BlobPin&& other) noexcept;
  BlobPin(const BlobPin&) = delete;
  BlobPin& operator=(const BlobPin&) = delete;

  const std::string& digest() const { return digest_; }

 private:
  void release();
  std::filesystem::path path_;
  std::string digest_;
};

// Whether a live pin holds the file at `path`.
[[nodiscard]] bool is_pinned(const std::filesystem::path& path);

// Writes a file the user attaches to a draft, under `blob_lock`, and pins it: keep the pin until
// the draft that refers to the digest has been saved.
[[nodiscard]] Result<BlobPin> write_draft_blob(Store& store, std::span<const std::uint8_t> bytes);

// Downloaded attachment bytes as stored: the content name, and whether the attachment row took
// them (false when the row was replaced or removed while the bytes were on their way).
struct StoredAttachment {
  std::string digest;
  bool linked = false;
};

// Writes downloaded attachment bytes and links them to the attachment row (a background write)
// when the row still has these remote ids. When nothing refers to the digest afterwards the file
// just written is deleted again; a file another row or a pin refers to always stays.
[[nodiscard]] Result<StoredAttachment> store_attachment(Store& store, std::int64_t attachment_id,
                                                        std::string_view message_remote_id,
                                                        std::string_view attachment_remote_id,
                                                        std::span<const std::uint8_t> bytes);
// The same for bytes streamed to a writer: its file is committed and linked under `blob_lock`.
[[nodiscard]] Result<StoredAttachment> store_attachment_file(Store& store, std::int64_t attachment_id,
                                                             std::string_view message_remote_id,
                                                             std::string_view attachment_remote_id,
                                                             BlobWriter writer);
// The same, giving the digest either way.
[[nodiscard]] Result<std::string> store_attachment_bytes(Store& store, std::int64_t attachment_id,
                                                         std::string_view message_remote_id,
                                                         std::string_view attachment_remote_id,
                                                         std::span<const std::uint8_t> bytes);

// A private copy (0600 in a 0700 folder, never executable) of an attachment's bytes under the
// data directory's "opened" folder; none when its bytes are not stored. NotFound without the row.
// Failures: "attachment copy: {}".
[[nodiscard]] Result<std::optional<std::string>> open_attachment_copy(Store& store, std::int64_t attachment_id);

}  // namespace velmorant::blobs

namespace velmorant::store {

// Removes an account with everything stored for it, then the blob files only it used and every
// opened copy. Fails with UnsyncedChanges while it has unsent changes unless `discard_pending`.
[[nodiscard]] Status remove_account(Store& store, std::int64_t account_id, bool discard_pending);

}  // namespace velmorant::store
