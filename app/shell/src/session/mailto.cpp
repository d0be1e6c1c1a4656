#include "velmorant/shell/session/mailto.hpp"

#include <algorithm>
#include <optional>

#include "velmorant/text/ascii.hpp"
#include "velmorant/text/trim.hpp"

namespace velmorant::shell {

namespace {

constexpr std::string_view kScheme = "mailto:";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool validUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t value = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      value = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    if ((extra == 2 && value < 0x800) || (extra == 3 && (value < 0x10000 || value > 0x10FFFF)) ||
        (value >= 0xD800 && value <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

std::expected<std::string, std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);  // "+" is itself in a mailto: link, not a space
      continue;
    }
    if (i + 2 >= text.size()) return std::unexpected(std::string("the link has a broken %-escape"));
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::unexpected(std::string("the link has a broken %-escape"));
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  if (!validUtf8(out)) return std::unexpected(std::string("the link's text is not UTF-8"));
  return out;
}

// Appends the comma-separated addresses of a field (each %-decoded on its own).
std::optional<std::string> addAddresses(std::string_view field, std::vector<std::string>& into) {
  while (true) {
    const auto comma = field.find(',');
    const auto piece = field.substr(0, comma);
    auto decoded = percentDecode(piece);
    if (!decoded) return decoded.error();
    const auto address = trim_spaces_and_tabs(*decoded);
    if (std::ranges::any_of(address, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
      return std::string("an address holds a control character");
    if (!address.empty()) into.emplace_back(address);
    if (comma == std::string_view::npos) return std::nullopt;
    field.remove_prefix(comma + 1);
  }
}

std::string oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // CRLF is one break
    out.push_back(text[i] == '\r' || text[i] == '\n' ? ' ' : text[i]);
  }
  return out;
}

std::string unixLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

bool isMailtoLink(std::string_view text) {
  if (text.size() < kScheme.size()) return false;
  return std::ranges::equal(text.substr(0, kScheme.size()), kScheme,
                            [](char a, char b) { return ascii_lower(a) == b; });
}

std::expected<MailtoLink, std::string> parseMailto(std::string_view link) {
  if (link.size() > kMaxMailtoLength) return std::unexpected(std::string("the link is too long"));
  if (!isMailtoLink(link)) return std::unexpected(std::string("not a mailto: link"));
  link.remove_prefix(kScheme.size());
  // A fragment is not part of the message.
  if (const auto hash = link.find('#'); hash != std::string_view::npos) link = link.substr(0, hash);

  MailtoLink out;
  const auto question = link.find('?');
  if (auto failed = addAddresses(link.substr(0, question), out.to)) return std::unexpected(*failed);
  if (question == std::string_view::npos) return out;

  bool haveSubject = false;
  bool haveBody = false;
  std::string_view query = link.substr(question + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto field = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (field.empty()) continue;
    const auto equals = field.find('=');
    auto name = percentDecode(field.substr(0, equals));
    if (!name) return std::unexpected(name.error());
    std::ranges::transform(*name, name->begin(), [](char c) { return ascii_lower(c); });
    const std::string_view value = equals == std::string_view::npos ? std::string_view{} : field.substr(equals + 1);

    std::vector<std::string>* addresses = nullptr;
    if (*name == "to") addresses = &out.to;
    if (*name == "cc") addresses = &out.cc;
    if (*name == "bcc") addresses = &out.bcc;
    if (addresses) {
      if (auto failed = addAddresses(value, *addresses)) return std::unexpected(*failed);
      continue;
    }
    if ((*name == "subject" && !haveSubject) || (*name == "body" && !haveBody)) {
      auto text = percentDecode(value);
      if (!text) return std::unexpected(text.error());
      if (*name == "subject") {
        out.subject = oneLine(*text);
        haveSubject = true;
      } else {
        out.body = unixLines(*text);
        haveBody = true;
      }
      continue;
    }
    // A repeated subject or body keeps the first; any other field is left out.
    if (*name != "subject" && *name != "body") out.ignoredFields.push_back(std::move(*name));
  }
  return out;
}

}  // namespace velmorant::shell
