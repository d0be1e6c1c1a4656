// The bytes behind a "cid:" image of a message: the attachment with that content id whose file is
// stored, read from the blob folder and named by its first bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/foundation/error.hpp"

namespace velmorant {

struct Store;

struct InlineImage {
  std::vector<std::uint8_t> bytes;
  std::string mime;
  friend bool operator==(const InlineImage&, const InlineImage&) = default;
};

namespace blobs {
// The image type the bytes start with (PNG, JPEG, GIF, WebP, BMP, TIFF, HEIC); nothing for any
// other content.
[[nodiscard]] std::optional<std::string_view> image_mime_type(std::span<const std::uint8_t> bytes);
}  // namespace blobs

namespace read {
// Nothing when the message has no stored attachment with that content id, when its file is
// missing or unreadable, or when the file is not an image of a known type. The reader is given
// back before the file is read. A stored digest that is not a plain name (letters and digits)
// never becomes a path.
[[nodiscard]] Result<std::optional<InlineImage>> inline_image(Store& store, std::int64_t message_id,
                                                             std::string_view content_id);
}  // namespace read

}  // namespace velmorant
