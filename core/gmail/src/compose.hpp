// Outgoing MIME messages built here: encoded headers, the alternative body, inline images and
// attachments, all in one buffer reserved to its final size.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmorant/store/sync/remote_message.hpp"

namespace velmorant::gmail::compose {

struct MimePart {
  std::optional<std::int64_t> id;
  std::string name;
  std::string_view data;  // borrowed: the caller keeps the bytes alive while building
  std::optional<std::string> mime_type;
  std::optional<std::string> content_id;
};

struct OutgoingMessage {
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

struct BuiltMessage {
  std::string raw;
  std::vector<std::pair<std::int64_t, std::size_t>> attachment_ends;
};

using RandomBytes = std::function<void(unsigned char*, std::size_t)>;

// Fails (`invalidHeader`) for a refused Message-ID or recipient; the text says which.
[[nodiscard]] std::expected<BuiltMessage, std::string> build_message(const OutgoingMessage& message,
                                                                     const RandomBytes& random);
[[nodiscard]] std::string new_message_id(std::string_view address, const RandomBytes& random);

[[nodiscard]] std::optional<std::string> format_address(const MailAddress& recipient);
[[nodiscard]] std::string header_text(std::string_view text);
[[nodiscard]] std::optional<std::string> clean_id(std::string_view text);
[[nodiscard]] std::string encode_words(std::string_view text);
void write_base64_lines(std::string_view bytes, std::string& out);

inline constexpr std::string_view kFallbackDomain = "velmorant.invalid";

}  // namespace velmorant::gmail::compose
