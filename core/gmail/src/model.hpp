// Reading Gmail's message resources into the provider records, without any network traffic:
// header records, header facts, addresses, message ids, encoded words, charsets, snippet
// entities, the MIME part walk; and the percent-encoding of every id put into a request.
// Every function is pure and never fails: unexpected shapes read as absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velmorant/store/documents/json_reader.hpp"
#include "velmorant/store/sync/remote_message.hpp"
#include "velmorant/text/ascii.hpp"

namespace velmorant::gmail::model {

using json::Value;

// JSON access: a member counts only with the wanted type.
[[nodiscard]] const Value* member(const Value& object, std::string_view name);
[[nodiscard]] const std::string* string_member(const Value& object, std::string_view name);
[[nodiscard]] const std::vector<Value>* array_member(const Value& object, std::string_view name);
[[nodiscard]] std::vector<std::string> string_items(const Value* array);

[[nodiscard]] std::string encode_segment(std::string_view text);
[[nodiscard]] std::string metadata_query();

[[nodiscard]] std::optional<std::string> header(const Value& part, std::string_view name);
[[nodiscard]] std::optional<std::string> text_header(const Value& part, std::string_view name);
[[nodiscard]] MessageHeaders read_header_fields(const Value& part);
[[nodiscard]] std::optional<RemoteMessage> read_message(const Value& resource);

[[nodiscard]] std::vector<MailAddress> parse_address_list(std::string_view value);
[[nodiscard]] std::optional<MailAddress> parse_address(std::string_view text);
[[nodiscard]] std::optional<std::string> parse_message_id(std::string_view value);
[[nodiscard]] std::vector<std::string> parse_references(std::string_view value);

[[nodiscard]] std::string decode_words(std::string_view text);
[[nodiscard]] std::string decode_q(std::string_view text);
// Bytes in the charset a WHATWG label names (UTF-8 when unknown; a byte order mark wins), every
// malformed sequence becoming U+FFFD.
[[nodiscard]] std::string decode_text(std::string_view label, std::string_view bytes);
[[nodiscard]] std::string decode_entities(std::string_view text);

[[nodiscard]] std::string_view trim(std::string_view text);
[[nodiscard]] bool iequals(std::string_view a, std::string_view b);
using velmorant::ascii_lower;

// ---- The MIME part walk ----

struct Remote {
  std::string attachment_id;
};
struct Empty {};
using PartData = std::variant<std::string, Remote, Empty>;  // the bytes, stored apart, or none

struct BodyPart {
  PartData data = Empty{};
  std::string charset;
  bool is_html = false;
};

struct PartWalk {
  std::optional<BodyPart> body;
  std::vector<RemoteAttachment> attachments;
  std::vector<std::pair<std::string, std::string>> attachment_ids;  // (part id, attachment id)
  bool has_calendar = false;
};

[[nodiscard]] PartWalk walk_parts(const Value& payload);
[[nodiscard]] PartData part_data(const Value& part);
[[nodiscard]] std::string part_charset(const Value& part);
[[nodiscard]] std::optional<std::string> header_param(std::string_view value, std::string_view name);
[[nodiscard]] const Value* find_part(const Value& part, std::string_view part_id);
void mark_inline(std::vector<RemoteAttachment>& attachments, std::string_view html);

// Base64 with the URL-safe alphabet after trimming, padding optional, trailing bits accepted.
[[nodiscard]] std::optional<std::string> decode_data(std::string_view text);

}  // namespace velmorant::gmail::model
