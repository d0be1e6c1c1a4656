#include "velmorant/store/content/inline_image.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "velmorant/store/content/blob_files.hpp"
#include "velmorant/store/ai/content_reads.hpp"
#include "velmorant/store/foundation/store.hpp"

namespace velmorant {

namespace {

bool starts_with_at(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view magic) {
  if (bytes.size() < at + magic.size()) return false;
  return std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

// Stored digests are ours, but a damaged row must not name a file outside the blob folder.
bool plain_name(std::string_view digest) {
  if (digest.empty()) return false;
  return std::all_of(digest.begin(), digest.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

std::optional<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

namespace blobs {

std::optional<std::string_view> image_mime_type(std::span<const std::uint8_t> bytes) {
  if (starts_with_at(bytes, 0, "\x89PNG")) return "image/png";
  if (starts_with_at(bytes, 0, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with_at(bytes, 0, "GIF8")) return "image/gif";
  if (bytes.size() >= 12 && starts_with_at(bytes, 0, "RIFF") && starts_with_at(bytes, 8, "WEBP")) return "image/webp";
  if (starts_with_at(bytes, 0, "BM")) return "image/bmp";
  if (starts_with_at(bytes, 0, std::string_view("II\x2A\x00", 4)) || starts_with_at(bytes, 0, std::string_view("MM\x00\x2A", 4)))
    return "image/tiff";
  if (bytes.size() >= 12 && (starts_with_at(bytes, 4, "ftypheic") || starts_with_at(bytes, 4, "ftypheix")))
    return "image/heic";
  return std::nullopt;
}

}  // namespace blobs

namespace read {

Result<std::optional<InlineImage>> inline_image(Store& store, std::int64_t message_id, std::string_view content_id) {
  auto digest = with_reader(*store.readers, [&](db::Connection& conn) {
    return queries::inline_image_blob(conn, message_id, content_id);
  });
  if (!digest) return std::unexpected(digest.error());
  if (!*digest || !plain_name(**digest)) return std::optional<InlineImage>{};
  auto bytes = read_whole_file(blobs::blob_path(blobs::blob_folder(store.dir), **digest));
  if (!bytes) return std::optional<InlineImage>{};
  auto mime = blobs::image_mime_type(*bytes);
  if (!mime) return std::optional<InlineImage>{};
  return std::optional<InlineImage>(InlineImage{std::move(*bytes), std::string(*mime)});
}

}  // namespace read
}  // namespace velmorant
