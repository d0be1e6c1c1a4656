// Outgoing MIME messages built here: encoded headers, the alternative body, inline images and
// attachments. Parts given as bytes are written into one buffer reserved to its final size; parts
// given as files are never read here: the message holds their place, and their base64 lines are
// made from the file a range at a time as the message is sent.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmorant/store/sync/remote_message.hpp"

namespace velmorant::provider {
class LocalFile;
}

namespace velmorant::gmail::compose {

struct MimePart {
  std::optional<std::int64_t> id;
  std::string name;
  std::string_view data;  // borrowed: the caller keeps the bytes alive while building
  std::optional<std::string> mime_type;
  std::optional<std::string> content_id;
  // When set, the part's bytes are this file's, read only as the message is sent (`data` unused).
  std::shared_ptr<const provider::LocalFile> file;
};

struct OutgoingMessage {
  // The account's name and address, and when the message was written (ms since the epoch, UTC).
  std::optional<MailAddress> from;
  std::int64_t date_ms = 0;
  std::string message_id;
  std::vector<std::string> references;
  std::optional<std::string> in_reply_to;
  std::vector<MailAddress> to, cc, bcc;
  std::string subject;
  std::string text_body;
  std::string html_body;
  std::vector<MimePart> inline_parts;
  std::vector<MimePart> attachments;
};

// A file part's base64 lines: `size` bytes of `file` make them, and they stand at `at` in `raw`.
struct SplicedFile {
  std::size_t at = 0;
  std::shared_ptr<const provider::LocalFile> file;
  std::uint64_t size = 0;
};

// The message: `raw` holds all of it but the lines of the file parts, which go where `files`
// says (in order). Without file parts `raw` is the whole message.
struct BuiltMessage {
  std::string raw;
  std::vector<SplicedFile> files;
  // Where each attachment with an id ends in the whole message.
  std::vector<std::pair<std::int64_t, std::uint64_t>> attachment_ends;

  // The whole message's length.
  [[nodiscard]] std::uint64_t size() const;
  // Up to `length` bytes of the whole message from `offset`, appended to `out`; false when a
  // file part cannot be read or is shorter than when the message was built. Reads the files.
  [[nodiscard]] bool read(std::uint64_t offset, std::size_t length, std::string& out) const;
};

using RandomBytes = std::function<void(unsigned char*, std::size_t)>;

// Fails (`invalidHeader`) for a refused Message-ID or recipient; the text says which.
[[nodiscard]] std::expected<BuiltMessage, std::string> build_message(const OutgoingMessage& message,
                                                                     const RandomBytes& random);
[[nodiscard]] std::string new_message_id(std::string_view address, const RandomBytes& random);
// The Message-ID a new draft made from `seed` carries, the same for every try: the letters and
// digits of `seed` (at most 64) at the domain of `address`. None when `seed` holds fewer than 16
// of them, too few to stand for one draft alone.
[[nodiscard]] std::optional<std::string> seeded_message_id(std::string_view address, std::string_view seed);

// "Name <address>" (the name quoted or encoded as it needs), folded so that its lines stay within
// 78 characters when `used` characters of the first line are already taken.
[[nodiscard]] std::optional<std::string> format_address(const MailAddress& recipient, std::size_t used = 4);
[[nodiscard]] std::string header_text(std::string_view text);
[[nodiscard]] std::optional<std::string> clean_id(std::string_view text);
// RFC 2047 encoded-words of at most 75 characters, one per folded line. A word is cut only where
// it does not fit one encoded-word alone; otherwise each ends after a space, so no decoder shows
// a space inside a word, and never inside a character.
[[nodiscard]] std::string encode_words(std::string_view text, std::size_t used = 1);
// A parameter's value by RFC 2231: `name="value"` when short and plain, otherwise continuations
// (`name*0*=UTF-8''…;` then `name*1*=…`), each on its own folded line of at most 78 characters.
// Starts with the separator ("; " or ";\r\n ").
[[nodiscard]] std::string parameter(std::string_view name, std::string_view value);
// The RFC 5322 date of `ms` since the epoch in UTC ("Mon, 28 Dec 2026 17:48:15 +0000").
[[nodiscard]] std::string rfc5322_date(std::int64_t ms);
// An unstructured header value folded before spaces so that lines stay within 78 characters where
// the words allow (`used` characters of the first line are taken by the name).
[[nodiscard]] std::string fold_text(std::string_view text, std::size_t used);
void write_base64_lines(std::string_view bytes, std::string& out);
// The length of the lines `write_base64_lines` makes of `n` bytes.
[[nodiscard]] std::uint64_t base64_lines_size(std::uint64_t n);

inline constexpr std::string_view kFallbackDomain = "velmorant.invalid";

}  // namespace velmorant::gmail::compose
