#include "compose.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

#include "model.hpp"
#include "velmorant/core/local_file.hpp"
#include "velmorant/core/provider.hpp"
#include "velmorant/sanitize/base64.hpp"
#include "velmorant/sanitize/utf8.hpp"

namespace velmorant::gmail::compose {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr std::string_view kCrlf = "\r\n";

bool is_white(char32_t cp) {
  return cp == ' ' || (cp >= 9 && cp <= 13) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}
bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

std::string hex(const unsigned char* bytes, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
  return out;
}

std::string new_boundary(const RandomBytes& random) {
  unsigned char b[12];
  random(b, sizeof b);
  return "=_vl_" + hex(b, sizeof b);
}

bool is_mime_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$&-^_.+").find(c) != std::string_view::npos;
  });
}

void header(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  out += value;
  out += kCrlf;
}

void write_text_part(std::string& out, std::string_view mime, std::string_view text) {
  out += "Content-Type: ";
  out += mime;
  out += "; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  write_base64_lines(text, out);
}

// A part given as a file leaves its lines' place in `files`.
void write_file_part(std::string& out, std::vector<SplicedFile>& files, const MimePart& part,
                     std::string_view disposition) {
  std::string mime = "application/octet-stream";
  if (part.mime_type) {
    const std::string t = model::ascii_lower(model::trim(*part.mime_type));
    const auto slash = t.find('/');
    if (slash != std::string::npos && is_mime_token(std::string_view(t).substr(0, slash)) &&
        is_mime_token(std::string_view(t).substr(slash + 1)))
      mime = t;
  }
  std::string name = header_text(part.name);
  if (model::trim(name).empty()) name = "file";
  out += "Content-Type: " + mime + parameter("name", name) + "\r\n";
  out += "Content-Disposition: ";
  out += disposition;
  out += parameter("filename", name) + "\r\n";
  if (part.content_id) {
    if (auto id = clean_id(*part.content_id)) out += "Content-ID: <" + *id + ">\r\n";
  }
  out += "Content-Transfer-Encoding: base64\r\n\r\n";
  if (part.file) {
    files.push_back(SplicedFile{out.size(), part.file, part.file->size()});
  } else {
    write_base64_lines(part.data, out);
  }
}

// 57 bytes make a line of 76 characters and its CRLF; each line is made of its own bytes alone.
constexpr std::uint64_t kLineBytes = 57;
constexpr std::uint64_t kLineLength = 78;

// `length` characters of a file part's lines from `offset` within them, appended to `out`: only
// the bytes of the lines they touch are read.
bool read_lines(const SplicedFile& f, std::uint64_t offset, std::size_t length, std::string& out) {
  const std::uint64_t first = offset / kLineLength;
  const std::uint64_t last = (offset + length - 1) / kLineLength;
  const std::uint64_t from = first * kLineBytes;
  const std::uint64_t to = std::min(f.size, (last + 1) * kLineBytes);
  std::string bytes;
  if (!f.file->read(from, static_cast<std::size_t>(to - from), bytes) || bytes.size() != to - from) return false;
  // Line by line, each cut to the characters asked for.
  std::size_t skip = static_cast<std::size_t>(offset - first * kLineLength);
  std::string line;
  for (std::size_t at = 0; at < bytes.size() && length > 0; at += kLineBytes) {
    line.clear();
    write_base64_lines(std::string_view(bytes).substr(at, kLineBytes), line);
    const std::size_t n = std::min(length, line.size() - skip);
    out.append(line, skip, n);
    length -= n;
    skip = 0;
  }
  return true;
}

}  // namespace

std::uint64_t base64_lines_size(std::uint64_t n) {
  const std::uint64_t chars = (n + 2) / 3 * 4;
  return chars + (chars + 75) / 76 * 2;
}

std::uint64_t BuiltMessage::size() const {
  std::uint64_t n = raw.size();
  for (const SplicedFile& f : files) n += base64_lines_size(f.size);
  return n;
}

bool BuiltMessage::read(std::uint64_t offset, std::size_t length, std::string& out) const {
  // The message is raw's text before each file part, the part's lines, and raw's rest.
  std::uint64_t at = 0;    // where the next piece starts in the whole message
  std::size_t text = 0;    // and in `raw`
  for (std::size_t i = 0; length > 0; ++i) {
    const std::size_t text_end = i < files.size() ? files[i].at : raw.size();
    const std::uint64_t before = text_end - text;
    if (offset < at + before) {
      const std::uint64_t in = offset - at;
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length, before - in));
      out.append(raw, text + static_cast<std::size_t>(in), n);
      offset += n;
      length -= n;
    }
    at += before;
    text = text_end;
    if (i == files.size()) break;
    const std::uint64_t lines = base64_lines_size(files[i].size);
    if (length > 0 && offset < at + lines) {
      const std::uint64_t in = offset - at;
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length, lines - in));
      if (!read_lines(files[i], in, n, out)) return false;
      offset += n;
      length -= n;
    }
    at += lines;
  }
  return true;
}

std::string header_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto d = utf8::decode(text, i);
    if (is_white(d.cp)) {
      out.push_back(' ');
    } else if (!is_control(d.cp)) {
      out.append(text.substr(i, d.len));
    }
    i += d.len;
  }
  return out;
}

std::optional<std::string> clean_id(std::string_view text) {
  std::string_view t = model::trim(text);
  while (!t.empty() && t.front() == '<') t.remove_prefix(1);
  while (!t.empty() && t.back() == '>') t.remove_suffix(1);
  if (t.empty() || t.size() > 250) return std::nullopt;
  for (std::size_t i = 0; i < t.size();) {
    const auto d = utf8::decode(t, i);
    if (is_white(d.cp) || is_control(d.cp) || d.cp == '"' || d.cp == '<' || d.cp == '>') return std::nullopt;
    i += d.len;
  }
  return std::string(t);
}

std::string encode_words(std::string_view text, std::size_t used) {
  // 45 bytes make 60 base64 characters: with "=?UTF-8?B?" and "?=", 72 of the 75 allowed. The
  // first word holds less when the header's name leaves less of its 78-character line.
  constexpr std::size_t kBytes = 45;
  const std::size_t room = used + 12 + 4 < 78 ? (78 - used - 12) / 4 * 3 : 3;
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t bytes = out.empty() ? std::min(kBytes, room) : kBytes;
    std::size_t end = std::min(i + bytes, text.size());
    if (end < text.size()) {
      // After the last space that fits: the space stays inside the word before the cut, where
      // every decoder keeps it (the white space between two encoded-words is not text).
      const std::size_t space = text.substr(i, end - i).rfind(' ');
      if (space != std::string_view::npos && space > 0) {
        end = i + space + 1;
      } else {
        while (end > i && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        if (end == i) end = std::min(i + bytes, text.size());
      }
    }
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + base64::encode(text.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

std::string parameter(std::string_view name, std::string_view value) {
  const bool plain = std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b <= 0x7E && c != '"' && c != '\\';
  });
  // "Content-Disposition: attachment; filename=\"…\"" stays within 78 characters.
  if (plain && value.size() <= 40) return "; " + std::string(name) + "=\"" + std::string(value) + "\"";
  // RFC 2231: percent-encoded UTF-8 in pieces of whole characters, each line at most 78 long.
  constexpr std::size_t kLine = 78;
  std::string out;
  std::string piece = "UTF-8''";
  std::size_t number = 0;
  auto flush = [&] {
    out += ";\r\n " + std::string(name) + "*" + std::to_string(number) + "*=" + piece;
    piece.clear();
    ++number;
  };
  for (std::size_t i = 0; i < value.size();) {
    const auto d = utf8::decode(value, i);
    std::string encoded;
    for (std::size_t k = i; k < i + d.len; ++k) {
      const char ch = value[k];
      const auto c = static_cast<unsigned char>(ch);
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          std::string_view("!#$&+-.^_|~`").find(ch) != std::string_view::npos) {
        encoded.push_back(ch);
      } else {
        encoded.push_back('%');
        encoded.push_back(kHexUpper[c >> 4]);
        encoded.push_back(kHexUpper[c & 15]);
      }
    }
    // " name*NN*=" and the closing ";" share the line with the piece.
    const std::size_t head = 1 + name.size() + 2 + std::to_string(number).size() + 2;
    if (!piece.empty() && head + piece.size() + encoded.size() + 1 > kLine) flush();
    piece += encoded;
    i += d.len;
  }
  if (!piece.empty() || number == 0) flush();
  return out;
}

std::string rfc5322_date(std::int64_t ms) {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The names are written here, not by strftime: the program's locale would translate them.
  const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d +0000",
                kDays[static_cast<std::size_t>(tm.tm_wday)], tm.tm_mday,
                kMonths[static_cast<std::size_t>(tm.tm_mon)], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buffer;
}

std::string fold_text(std::string_view text, std::size_t used) {
  constexpr std::size_t kLine = 78;
  std::string out;
  std::size_t line = used;
  std::size_t i = 0;
  while (i < text.size()) {
    // The next word with the spaces before it.
    std::size_t end = i;
    while (end < text.size() && text[end] == ' ') ++end;
    while (end < text.size() && text[end] != ' ') ++end;
    const std::size_t length = end - i;
    if (i > 0 && text[i] == ' ' && line + length > kLine) {
      out += "\r\n";
      line = 0;
    }
    out.append(text.substr(i, length));
    line += length;
    i = end;
  }
  return out;
}

void write_base64_lines(std::string_view bytes, std::string& out) {
  // 57 input bytes make one line of 76 characters.
  for (std::size_t i = 0; i < bytes.size(); i += 57) {
    out += base64::encode(bytes.substr(i, 57));
    out += kCrlf;
  }
}

std::optional<std::string> format_address(const MailAddress& recipient, std::size_t used) {
  const std::string_view address = model::trim(recipient.email);
  if (address.empty() || address.find('@') == std::string_view::npos) return std::nullopt;
  for (std::size_t i = 0; i < address.size();) {
    const auto d = utf8::decode(address, i);
    if (is_white(d.cp) || is_control(d.cp) || std::u32string_view(U"<>()[],;:\"\\").find(d.cp) != std::u32string_view::npos)
      return std::nullopt;
    i += d.len;
  }
  const std::string bracketed = "<" + std::string(address) + ">";
  if (!recipient.name) return bracketed;
  const std::string cleaned = header_text(*recipient.name);
  const std::string_view name = model::trim(cleaned);
  if (name.empty()) return bracketed;
  const bool special = std::any_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x80 || c == '"' || c == '\\';
  });
  std::string phrase;
  if (special) {
    phrase = encode_words(name, used);
  } else if (std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                      std::string_view("!#$%&'*+-/=?^_{|}~`").find(c) != std::string_view::npos;
             })) {
    phrase = fold_text(name, used);
  } else {
    // Folding white space may stand inside a quoted string (RFC 5322 3.2.4).
    phrase = fold_text("\"" + std::string(name) + "\"", used);
  }
  // The address goes on a line of its own when it does not fit after the name.
  const std::size_t last_break = phrase.rfind("\r\n");
  const std::size_t last_line = last_break == std::string::npos ? used + phrase.size() : phrase.size() - last_break - 2;
  return phrase + (last_line + 1 + bracketed.size() + 1 > 78 ? "\r\n " : " ") + bracketed;
}

namespace {

bool letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The domain of a Message-ID for `address`: its own when it is plain, else the fallback.
std::string_view message_id_domain(std::string_view address) {
  if (const auto at = address.rfind('@'); at != std::string_view::npos) {
    const std::string_view d = address.substr(at + 1);
    if (!d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return letter_or_digit(c) || c == '-' || c == '.'; }))
      return d;
  }
  return kFallbackDomain;
}

}  // namespace

std::string new_message_id(std::string_view address, const RandomBytes& random) {
  unsigned char b[16];
  random(b, sizeof b);
  return hex(b, sizeof b) + "@" + std::string(message_id_domain(address));
}

std::optional<std::string> seeded_message_id(std::string_view address, std::string_view seed) {
  std::string token;
  for (const char c : seed)
    if (letter_or_digit(c) && token.size() < 64) token.push_back(c);
  if (token.size() < 16) return std::nullopt;
  return token + "@" + std::string(message_id_domain(address));
}

std::expected<BuiltMessage, std::string> build_message(const OutgoingMessage& m, const RandomBytes& random) {
  BuiltMessage built;
  std::string& out = built.raw;
  // One buffer reserved to its final size: headers and structure are small beside the parts.
  std::size_t estimate = 4096 + base64_lines_size(m.text_body.size()) + base64_lines_size(m.html_body.size());
  for (const auto* list : {&m.inline_parts, &m.attachments}) {
    for (const auto& p : *list) estimate += 512 + p.name.size() * 4 + base64_lines_size(p.data.size());
  }
  out.reserve(estimate);

  if (m.from) {
    auto from = format_address(*m.from, 6);
    if (!from) return std::unexpected("a sender address that cannot be written");
    header(out, "From", *from);
  }
  header(out, "Date", rfc5322_date(m.date_ms));
  header(out, "MIME-Version", "1.0");
  const auto id = clean_id(m.message_id);
  if (!id) return std::unexpected("a Message-ID that cannot be written");
  header(out, "Message-ID", "<" + *id + ">");
  for (const auto& [name, list] : {std::pair{"To", &m.to}, std::pair{"Cc", &m.cc}, std::pair{"Bcc", &m.bcc}}) {
    if (list->empty()) continue;
    std::string value;
    for (const auto& r : *list) {
      auto formatted = format_address(r, value.empty() ? std::string_view(name).size() + 2 : 1);
      if (!formatted) return std::unexpected("a recipient address that cannot be written");
      if (!value.empty()) value += ",\r\n ";
      value += *formatted;
    }
    header(out, name, value);
  }
  const std::string subject = header_text(m.subject);
  const bool plain_subject = subject.size() <= 900 && subject.find("=?") == std::string::npos &&
                             std::all_of(subject.begin(), subject.end(), [](char c) {
                               return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7E;
                             });
  header(out, "Subject", plain_subject ? fold_text(subject, 9) : encode_words(subject, 9));
  if (m.in_reply_to) {
    if (auto r = clean_id(*m.in_reply_to)) header(out, "In-Reply-To", "<" + *r + ">");
  }
  std::vector<std::string> refs;
  for (const auto& r : m.references) {
    if (auto c = clean_id(r)) refs.push_back("<" + *c + ">");
  }
  if (refs.size() > 20) refs.erase(refs.begin(), refs.end() - 20);
  if (!refs.empty()) {
    std::string value;
    for (const auto& r : refs) value += (value.empty() ? "" : "\r\n ") + r;
    header(out, "References", value);
  }

  auto write_alternative = [&] {
    const std::string b = new_boundary(random);
    out += "Content-Type: multipart/alternative; boundary=\"" + b + "\"\r\n\r\n";
    out += "--" + b + "\r\n";
    write_text_part(out, "text/plain", m.text_body);
    out += "--" + b + "\r\n";
    write_text_part(out, "text/html", m.html_body);
    out += "--" + b + "--\r\n";
  };
  auto write_related = [&] {
    if (m.inline_parts.empty()) {
      write_alternative();
      return;
    }
    const std::string b = new_boundary(random);
    out += "Content-Type: multipart/related; type=\"multipart/alternative\";\r\n boundary=\"" + b + "\"\r\n\r\n";
    out += "--" + b + "\r\n";
    write_alternative();
    for (const auto& p : m.inline_parts) {
      out += "--" + b + "\r\n";
      write_file_part(out, built.files, p, "inline");
    }
    out += "--" + b + "--\r\n";
  };
  if (m.attachments.empty()) {
    write_related();
  } else {
    const std::string b = new_boundary(random);
    out += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n";
    out += "--" + b + "\r\n";
    write_related();
    for (const auto& p : m.attachments) {
      out += "--" + b + "\r\n";
      write_file_part(out, built.files, p, "attachment");
      if (p.id) built.attachment_ends.emplace_back(*p.id, built.size());
    }
    out += "--" + b + "--\r\n";
  }
  return built;
}

}  // namespace velmorant::gmail::compose
