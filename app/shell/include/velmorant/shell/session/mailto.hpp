// A mailto: link handed to the program (RFC 6068). Only the recipients, the subject and the body
// are taken; every other header field is left out, above all "attach" and "attachment", which
// would attach local files the user never chose.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant::shell {

struct MailtoLink {
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::string subject;  // one line: line breaks become spaces
  std::string body;     // line breaks as "\n"
  std::vector<std::string> ignoredFields;  // the names of the header fields left out, lower-case

  friend bool operator==(const MailtoLink&, const MailtoLink&) = default;
};

// The longest link read (a body is carried in the link, so it may be long).
inline constexpr std::size_t kMaxMailtoLength = 1 << 20;

// Reads a link. The error says what is wrong: not a mailto: link, a broken %-escape, text that is
// not UTF-8, a control character in an address, a link longer than kMaxMailtoLength.
[[nodiscard]] std::expected<MailtoLink, std::string> parseMailto(std::string_view link);

// Whether the text starts with the mailto: scheme (any case).
[[nodiscard]] bool isMailtoLink(std::string_view text);

}  // namespace velmorant::shell
