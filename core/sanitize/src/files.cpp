#include "velmorant/sanitize/files.hpp"

#include <array>
#include <utility>

#include "text_chars.hpp"

namespace velmorant::files {
namespace {

constexpr std::size_t kMaxNameBytes = 200;
constexpr std::size_t kMaxExtensionBytes = 16;
constexpr std::string_view kDefaultStem = "Attachment";

constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kMimeExtensions = {{
    {"text/csv", "csv"},
    {"text/html", "html"},
    {"text/plain", "txt"},
    {"text/vcard", "vcf"},
    {"text/calendar", "ics"},
    {"image/png", "png"},
    {"image/gif", "gif"},
    {"image/jpeg", "jpg"},
    {"image/heic", "heic"},
    {"image/webp", "webp"},
    {"message/rfc822", "eml"},
    {"application/pdf", "pdf"},
    {"application/zip", "zip"},
    {"application/msword", "doc"},
    {"application/vnd.ms-excel", "xls"},
    {"application/vnd.ms-powerpoint", "ppt"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
}};

bool dropped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2069) || c == 0x061C || c == 0xFEFF || (c >= 0xE0000 && c <= 0xE007F) ||
         (c >= 0xFFF9 && c <= 0xFFFB);
}

bool replaced(char32_t c) {
  switch (c) {
    case '"': case '\\': case '*': case '/': case ':': case '<': case '>': case '?': case '|':
      return true;
    default:
      return false;
  }
}

std::string_view strip_trailing_dots_spaces(std::string_view s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
  return s;
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_reserved_device(std::string_view stem) {
  if (stem.size() != 3 && stem.size() != 4) return false;
  const std::string up = [&] {
    std::string u(stem);
    for (char& c : u)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
  }();
  if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL") return true;
  return up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '0' && up[3] <= '9';
}

std::string_view extension_for_mime(std::string_view mime_type) {
  const std::size_t semi = mime_type.find(';');
  if (semi != std::string_view::npos) mime_type = mime_type.substr(0, semi);
  const std::string type = text::ascii_lower(text::trim(mime_type));
  for (const auto& [name, ext] : kMimeExtensions)
    if (name == type) return ext;
  return {};
}

}  // namespace

std::string safe_attachment_name(std::string_view file_name, std::string_view mime_type) {
  // Filter characters in one pass. Ill-formed bytes become U+FFFD so the name is valid UTF-8.
  std::string filtered;
  filtered.reserve(file_name.size());
  for (std::size_t i = 0; i < file_name.size();) {
    const auto d = text::decode_at(file_name, i);
    if (replaced(d.cp)) {
      filtered += '_';
    } else if (!dropped(d.cp)) {
      if (d.cp == 0xFFFD && d.len == 1)
        text::append_utf8(filtered, 0xFFFD);
      else
        filtered.append(file_name.substr(i, d.len));
    }
    i += d.len;
  }

  std::string_view name = text::trim(filtered);
  while (!name.empty() && name.front() == '.') name.remove_prefix(1);
  name = text::trim(strip_trailing_dots_spaces(name));

  std::string_view stem = name;
  std::string_view extension;
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) {
    const std::string_view after = name.substr(dot + 1);
    bool ok = !after.empty() && after.size() <= kMaxExtensionBytes;
    for (char c : after) ok = ok && is_ascii_alnum(c);
    if (ok) {
      extension = after;
      stem = strip_trailing_dots_spaces(name.substr(0, dot));
    }
  }
  if (stem.empty()) stem = kDefaultStem;
  if (extension.empty()) extension = extension_for_mime(mime_type);

  const std::size_t budget = extension.empty() ? kMaxNameBytes : kMaxNameBytes - (extension.size() + 1);
  if (stem.size() > budget) {
    std::size_t cut = budget;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem = strip_trailing_dots_spaces(stem.substr(0, cut));
  }

  // The device-name test runs on the final stem, so that a cut cannot leave one behind.
  std::string out;
  out.reserve(stem.size() + extension.size() + 2);
  if (is_reserved_device(stem)) out += '_';
  out += stem;
  if (!extension.empty()) {
    out += '.';
    out += extension;
  }
  return out;
}

}  // namespace velmorant::files
