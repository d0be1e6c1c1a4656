#include "compose.hpp"

#include <algorithm>
#include <array>

#include "model.hpp"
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

void write_file_part(std::string& out, const MimePart& part, std::string_view disposition) {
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
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b <= 0x7E && c != '"' && c != '\\';
  });
  std::string type_param, disp_param;
  if (plain) {
    type_param = "name=\"" + name + "\"";
    disp_param = "filename=\"" + name + "\"";
  } else {
    std::string words = encode_words(name);
    std::string joined;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words.compare(i, 3, "\r\n ") == 0) {
        joined.push_back(' ');
        i += 2;
      } else {
        joined.push_back(words[i]);
      }
    }
    type_param = "name=\"" + joined + "\"";
    disp_param = "filename*=UTF-8''";
    for (char ch : name) {
      const auto c = static_cast<unsigned char>(ch);
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          std::string_view("!#$&+-.^_|~`").find(ch) != std::string_view::npos) {
        disp_param.push_back(ch);
      } else {
        disp_param.push_back('%');
        disp_param.push_back(kHexUpper[c >> 4]);
        disp_param.push_back(kHexUpper[c & 15]);
      }
    }
  }
  out += "Content-Type: " + mime + "; " + type_param + "\r\n";
  out += "Content-Disposition: ";
  out += disposition;
  out += "; " + disp_param + "\r\n";
  if (part.content_id) {
    if (auto id = clean_id(*part.content_id)) out += "Content-ID: <" + *id + ">\r\n";
  }
  out += "Content-Transfer-Encoding: base64\r\n\r\n";
  write_base64_lines(part.data, out);
}

std::size_t base64_lines_size(std::size_t n) {
  const std::size_t chars = (n + 2) / 3 * 4;
  return chars + (chars + 75) / 76 * 2;
}

}  // namespace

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

std::string encode_words(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = std::min(i + 45, text.size());
    while (end < text.size() && end > i && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    if (end == i) end = std::min(i + 45, text.size());
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + base64::encode(text.substr(i, end - i)) + "?=";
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

std::optional<std::string> format_address(const MailAddress& recipient) {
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
    phrase = encode_words(name);
  } else if (std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                      std::string_view("!#$%&'*+-/=?^_{|}~`").find(c) != std::string_view::npos;
             })) {
    phrase = std::string(name);
  } else {
    phrase = "\"" + std::string(name) + "\"";
  }
  return phrase + " " + bracketed;
}

std::string new_message_id(std::string_view address, const RandomBytes& random) {
  std::string_view domain = kFallbackDomain;
  if (const auto at = address.rfind('@'); at != std::string_view::npos) {
    const std::string_view d = address.substr(at + 1);
    if (!d.empty() && std::all_of(d.begin(), d.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        }))
      domain = d;
  }
  unsigned char b[16];
  random(b, sizeof b);
  return hex(b, sizeof b) + "@" + std::string(domain);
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

  header(out, "MIME-Version", "1.0");
  const auto id = clean_id(m.message_id);
  if (!id) return std::unexpected("a Message-ID that cannot be written");
  header(out, "Message-ID", "<" + *id + ">");
  for (const auto& [name, list] : {std::pair{"To", &m.to}, std::pair{"Cc", &m.cc}, std::pair{"Bcc", &m.bcc}}) {
    if (list->empty()) continue;
    std::string value;
    for (const auto& r : *list) {
      auto formatted = format_address(r);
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
  header(out, "Subject", plain_subject ? subject : encode_words(subject));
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
    out += "Content-Type: multipart/related; type=\"multipart/alternative\"; boundary=\"" + b + "\"\r\n\r\n";
    out += "--" + b + "\r\n";
    write_alternative();
    for (const auto& p : m.inline_parts) {
      out += "--" + b + "\r\n";
      write_file_part(out, p, "inline");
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
      write_file_part(out, p, "attachment");
      if (p.id) built.attachment_ends.emplace_back(*p.id, out.size());
    }
    out += "--" + b + "--\r\n";
  }
  return built;
}

}  // namespace velmorant::gmail::compose
