#include "batch.hpp"

#include <charconv>

#include "model.hpp"
#include "velmorant/sanitize/utf8.hpp"

namespace velmorant::gmail::batch {

std::optional<std::pair<std::string_view, std::string_view>> split_head(std::string_view text) {
  if (auto at = text.find("\r\n\r\n"); at != std::string_view::npos) return std::pair{text.substr(0, at), text.substr(at + 4)};
  if (auto at = text.find("\n\n"); at != std::string_view::npos) return std::pair{text.substr(0, at), text.substr(at + 2)};
  return std::nullopt;
}

http::HeaderList parse_headers(std::string_view text) {
  http::HeaderList out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    out.emplace_back(std::string(model::trim(line.substr(0, colon))), std::string(model::trim(line.substr(colon + 1))));
  }
  return out;
}

namespace {

std::optional<std::uint64_t> read_unsigned(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::map<std::uint64_t, PartResponse> parse_response(std::optional<std::string_view> content_type,
                                                     std::string_view raw_body) {
  std::map<std::uint64_t, PartResponse> out;
  if (!content_type) return out;
  std::string boundary;
  std::size_t pos = 0;
  while (pos <= content_type->size()) {
    auto semi = content_type->find(';', pos);
    std::string_view piece = model::trim(content_type->substr(pos, semi == std::string_view::npos ? semi : semi - pos));
    pos = semi == std::string_view::npos ? content_type->size() + 1 : semi + 1;
    if (piece.size() >= 9 && piece.starts_with("boundary=")) {
      std::string_view b = piece.substr(9);
      while (!b.empty() && b.front() == '"') b.remove_prefix(1);
      while (!b.empty() && b.back() == '"') b.remove_suffix(1);
      boundary = std::string(b);
      break;
    }
  }
  if (boundary.empty()) return out;
  const std::string text = utf8::valid(raw_body) ? std::string(raw_body) : utf8::repair(raw_body);
  const std::string delimiter = "--" + boundary;
  std::size_t at = text.find(delimiter);
  if (at == std::string::npos) return out;
  std::uint64_t index = 0;
  while (at != std::string::npos) {
    const std::size_t start = at + delimiter.size();
    const std::size_t next = text.find(delimiter, start);
    std::string_view piece(text.data() + start, (next == std::string::npos ? text.size() : next) - start);
    at = next;
    const std::uint64_t number = index++;
    if (piece.starts_with("--")) break;
    while (!piece.empty() && (piece.front() == '\r' || piece.front() == '\n')) piece.remove_prefix(1);
    auto outer = split_head(piece);
    if (!outer) continue;
    std::uint64_t item = number;
    for (const auto& [name, value] : parse_headers(outer->first)) {
      if (!model::iequals(name, "Content-ID")) continue;
      std::string_view id = value;
      while (!id.empty() && (id.front() == '<' || id.front() == '>')) id.remove_prefix(1);
      while (!id.empty() && (id.back() == '<' || id.back() == '>')) id.remove_suffix(1);
      const auto dash = id.rfind('-');
      if (auto n = read_unsigned(dash == std::string_view::npos ? id : id.substr(dash + 1))) item = *n;
      break;
    }
    auto inner = split_head(outer->second);
    if (!inner) continue;
    PartResponse response;
    std::string_view head = inner->first;
    const auto nl = head.find('\n');
    std::string_view status_line = head.substr(0, nl);
    if (!status_line.empty() && status_line.back() == '\r') status_line.remove_suffix(1);
    const auto sp = status_line.find_first_of(" \t");
    if (sp != std::string_view::npos) {
      std::string_view rest = status_line.substr(sp);
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
      std::string_view word = rest.substr(0, rest.find_first_of(" \t"));
      if (auto v = read_unsigned(word); v && *v <= 65535) response.status = static_cast<std::uint16_t>(*v);
    }
    if (nl != std::string_view::npos) response.headers = parse_headers(head.substr(nl + 1));
    std::string_view body = inner->second;
    while (!body.empty() && (body.back() == '\r' || body.back() == '\n')) body.remove_suffix(1);
    response.body = std::string(body);
    out[item] = std::move(response);
  }
  return out;
}

}  // namespace velmorant::gmail::batch
