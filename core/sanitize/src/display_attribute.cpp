#include "velmorant/sanitize/display_attribute.hpp"

#include <array>
#include <span>
#include <optional>
#include <string>
#include <vector>

#include "css_text.hpp"
#include "text_memo.hpp"
#include "unicode_space.hpp"
#include "velmorant/sanitize/cleaner.hpp"
#include "velmorant/sanitize/css_filter.hpp"

namespace velmorant::html {
namespace {

using space::equals_nocase;
using space::starts_with_nocase;
using space::trim;
using space::trim_start;

constexpr std::array<std::string_view, 4> kLinkPrefixes = {"http:", "https:", "mailto:", "tel:"};
constexpr std::array<std::string_view, 6> kImageDataPrefixes = {
    "data:image/png", "data:image/jpeg", "data:image/jpg",
    "data:image/gif", "data:image/webp", "data:image/bmp"};

bool starts_with_any(std::string_view s, std::span<const std::string_view> prefixes) {
  for (std::string_view p : prefixes)
    if (starts_with_nocase(s, p)) return true;
  return false;
}

// A background address may hold none of these besides printable, non-space characters.
bool acceptable_background_address(std::string_view address) {
  if (address.empty() || !is_http_url(address)) return false;
  std::size_t i = 0;
  while (i < address.size()) {
    std::size_t len = 0;
    const char32_t c = space::decode_at(address, i, len);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || space::is_white(c)) return false;
    switch (c) {
      case '\\': case '"': case '\'': case '(': case ')': case ';': case '{': case '}': case '<': case '>':
        return false;
      default:
        break;
    }
    i += len;
  }
  return true;
}

// The first background image address of an unfiltered table-cell style, if any piece has one.
std::optional<std::string_view> background_address(std::string_view style) {
  for (std::string_view piece : css_text::split(style, ";")) {
    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view property = trim(piece.substr(0, colon));
    if (!equals_nocase(property, "background") && !equals_nocase(property, "background-image")) continue;
    const std::string_view value = piece.substr(colon + 1);
    std::size_t open = std::string_view::npos;
    for (std::size_t i = 0; i + 4 <= value.size(); ++i) {
      if (starts_with_nocase(value.substr(i), "url(")) {
        open = i;
        break;
      }
    }
    if (open == std::string_view::npos) continue;
    const std::size_t close = value.find(')', open + 4);
    if (close == std::string_view::npos) continue;
    std::string_view address = trim(value.substr(open + 4, close - open - 4));
    if (!address.empty() && (address.front() == '"' || address.front() == '\'')) {
      if (address.size() < 2 || address.back() != address.front()) continue;
      address = address.substr(1, address.size() - 2);
    }
    if (acceptable_background_address(address)) return address;
  }
  return std::nullopt;
}

std::optional<std::string> filter_style_uncached(bool cell, std::string_view value) {
  const std::vector<std::string_view> pieces = css_text::split(value, ";");
  std::string out;
  for (std::string_view declaration : filter_style_declarations(pieces)) {
    if (!out.empty()) out += "; ";
    out += declaration;
  }
  if (cell) {
    if (const auto address = background_address(value)) {
      if (!out.empty()) out += "; ";
      out += kBackgroundDeclaration;
      out += *address;
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Mail written from templates repeats the same style attribute on element after element, and
// the filter is a pure function of the value (and whether the element is a table cell), so each
// thread keeps recent results.
constexpr std::size_t kStyleMemoBytes = 128 * 1024;  // for cells, and again for other elements

// The filtered style of an element, in place; false when nothing of it is kept.
bool keep_style(std::string_view element, std::string& value) {
  const bool cell = element == "td" || element == "th" || element == "table";
  using Memo = detail::TextMemo<std::optional<std::string>>;
  thread_local Memo cells(kStyleMemoBytes);
  thread_local Memo others(kStyleMemoBytes);
  Memo& memo = cell ? cells : others;
  if (const std::optional<std::string>* kept = memo.find(value)) {
    if (!*kept) return false;
    value.assign(**kept);
    return true;
  }
  std::optional<std::string> result = filter_style_uncached(cell, value);
  memo.keep(value, result, result ? result->size() : 0);
  if (!result) return false;
  value = std::move(*result);
  return true;
}

bool keep_image_source(std::string& value) {
  const std::string_view trimmed = trim(value);
  if (starts_with_nocase(trimmed, "cid:")) {
    value = std::string(kInlineImagePrefix) + std::string(trimmed.substr(4));
    return true;
  }
  if (trimmed.size() >= 7 && has_cid_scheme(trimmed.substr(0, 7))) {
    value = std::string(kInlineImagePrefix) + std::string(trimmed.substr(7));
    return true;
  }
  return is_inline_image_data(trimmed) || is_remote_source(trimmed);
}

}  // namespace

bool keep_display_attribute(std::string_view element, std::string_view attribute, std::string& value) {
  if (attribute == "style") return keep_style(element, value);
  if (element == "img" && attribute == "src") return keep_image_source(value);
  if (element == "div" && attribute == "id") {
    const std::string_view trimmed = trim(value);
    for (std::string_view id : kReplyContainerIds) {
      if (trimmed == id) {
        value.assign(id);
        return true;
      }
    }
    return false;
  }
  if (element == "blockquote" && attribute == "type") {
    if (!equals_nocase(trim(value), "cite")) return false;
    value.assign("cite");
    return true;
  }
  // `cite` addresses follow the same rule as link targets: a reader may open them.
  if ((element == "a" && attribute == "href") || attribute == "cite") {
    return starts_with_any(trim_start(value), kLinkPrefixes);
  }
  if (attribute == "background") {
    return (element == "td" || element == "th" || element == "table") && is_http_url(value);
  }
  return true;
}

std::optional<std::string> filter_display_attribute(std::string_view element, std::string_view attribute,
                                                    std::string_view value) {
  std::string kept(value);
  if (!keep_display_attribute(element, attribute, kept)) return std::nullopt;
  return kept;
}

bool is_remote_source(std::string_view value) {
  const std::string_view rest = trim_start(value);
  return starts_with_nocase(rest, "http:") || starts_with_nocase(rest, "https:") || rest.starts_with("//");
}

bool is_inline_image_data(std::string_view value) {
  return starts_with_any(trim_start(value), kImageDataPrefixes);
}

bool is_http_url(std::string_view value) {
  const std::string_view rest = trim_start(value);
  return starts_with_nocase(rest, "http://") || starts_with_nocase(rest, "https://");
}

std::string upgrade_to_https(std::string_view value) {
  const std::string_view rest = trim_start(value);
  if (starts_with_nocase(rest, "http:")) return "https:" + std::string(rest.substr(5));
  return std::string(rest);
}

bool has_cid_scheme(std::string_view value) { return equals_nocase(value, kInlineImagePrefix); }

}  // namespace velmorant::html
