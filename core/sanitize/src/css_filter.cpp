/*
 * Filters CSS in two ways. Declarations from a style attribute pass kept_declaration, which keeps
 * only listed properties and refuses certain texts and viewport-height units. A whole style sheet
 * goes through SheetFilter, which has no list of allowed properties: it cuts the token stream into
 * segments, drops or disables those that match the rejected texts, markup texts, dropped
 * properties or units, and copies the rest. Both test a lowered copy and keep the original letter
 * case. Separate helpers judge whether an element's attributes make it tiny or hidden, and break
 * up "</" in style text.
 */
#include "velmorant/sanitize/css_filter.hpp"

#include <array>

#include "css_text.hpp"
#include "css_tokenizer.hpp"
#include "velmorant/sanitize/utf8.hpp"

namespace velmorant::html {
namespace {

using namespace css_text;

// Used for style attributes only; style sheets are checked against kDroppedProperties. Entries
// must be lower case, because the whole lowered property name is compared.
constexpr std::array<std::string_view, 62> kAllowedProperties = {
    "background",      "background-color", "background-position", "background-repeat",
    "background-size", "border",           "border-bottom",       "border-collapse",
    "border-color",    "border-left",      "border-radius",       "border-right",
    "border-spacing",  "border-style",     "border-top",          "border-width",
    "box-sizing",      "clear",            "color",               "direction",
    "display",         "float",            "font",                "font-family",
    "font-size",       "font-style",       "font-variant",        "font-weight",
    "height",          "letter-spacing",   "line-height",         "list-style-type",
    "margin",          "margin-bottom",    "margin-left",         "margin-right",
    "margin-top",      "max-height",       "max-width",           "min-height",
    "min-width",       "opacity",          "overflow",            "padding",
    "padding-bottom",  "padding-left",     "padding-right",       "padding-top",
    "table-layout",    "text-align",       "text-decoration",     "text-indent",
    "text-transform",  "unicode-bidi",     "vertical-align",      "visibility",
    "white-space",     "width",            "word-break",          "word-spacing",
    "word-wrap",       "overflow-wrap",
};

// Found anywhere in lowered text, inside strings and names too, so entries must be lower case. The
// lone backslash refuses every CSS escape, which could otherwise spell the other entries in a form
// this search does not see.
constexpr std::array<std::string_view, 10> kRejectedTexts = {
    "url(",     "\\",           "expression(", "@import", "behavior",
    "-moz-binding", "image-set(", "javascript:", "image(",  "src(",
};

constexpr std::array<std::string_view, 20> kViewportHeightUnits = {
    "vh",  "vb",  "svh",   "lvh",   "dvh",   "svb",   "lvb",   "dvb",   "cqh",   "cqb",
    "vmin", "vmax", "svmin", "lvmin", "dvmin", "svmax", "lvmax", "dvmax", "cqmin", "cqmax",
};

constexpr std::array<std::string_view, 6> kDroppedProperties = {
    "clip", "contain", "position", "clip-path", "-webkit-clip-path", "content-visibility",
};

// Texts that would end a style element or open markup around it once written back into HTML.
// Any "</", not only "</style": written back, guard_style_text makes it "<\/", an escape this
// filter rejects, so a kept "</" would be dropped by the next pass over the output.
constexpr std::array<std::string_view, 3> kMarkupTexts = {"</", "<!--", "-->"};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool contains_any(std::string_view lower_text, std::span<const std::string_view> needles) {
  for (const auto needle : needles)
    if (lower_text.find(needle) != std::string_view::npos) return true;
  return false;
}

bool rejected_lowered(std::string_view lower_text) {
  return contains_any(lower_text, kRejectedTexts);
}

// Reads a number and then the letters right after it: "calc(100vh - 2px)" yields "vh" and stops.
// It works on plain text, not tokens, so a digit inside a name counts as well and "col2vh" also
// matches. The text must be lowered.
bool viewport_units_lowered(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size()) {
    const bool starts = is_ascii_digit(t[i]) ||
                        (t[i] == '.' && i + 1 < t.size() && is_ascii_digit(t[i + 1]));
    if (!starts) {
      ++i;
      continue;
    }
    while (i < t.size() && (is_ascii_digit(t[i]) || t[i] == '.')) ++i;
    const std::size_t unit_begin = i;
    while (i < t.size() && is_ascii_letter(t[i])) ++i;
    const std::string_view unit = t.substr(unit_begin, i - unit_begin);
    for (const auto u : kViewportHeightUnits)
      if (unit == u) return true;
  }
  return false;
}

// Text without a colon is never a dropped property. The prefixes at the end cover mask and its
// longhands such as mask-image.
bool dropped_property_lowered(std::string_view lower_declaration) {
  const std::size_t colon = lower_declaration.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view property = trim(lower_declaration.substr(0, colon));
  for (const auto p : kDroppedProperties)
    if (property == p) return true;
  return property.starts_with("mask") || property.starts_with("-webkit-mask");
}

bool is_allowed_property(std::string_view lower_property) {
  for (const auto p : kAllowedProperties)
    if (lower_property == p) return true;
  return false;
}

std::optional<std::string_view> kept_declaration(std::string_view piece) {
  const std::string_view declaration = trim(piece);
  const std::size_t colon = declaration.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // Lowered once: ASCII lowering keeps every byte where it is (and white space as it is), so the
  // property and the value are the same slices of the lowered text.
  thread_local std::string lower;
  // The buffer is reused by the next call on this thread, so no view of it may be returned.
  lower_into(declaration, lower);
  const std::string_view lower_declaration = lower;
  if (!is_allowed_property(trim(lower_declaration.substr(0, colon)))) return std::nullopt;
  const std::string_view lower_value = trim(lower_declaration.substr(colon + 1));
  if (lower_value.empty()) return std::nullopt;
  // A comment anywhere drops the declaration, since it can split a word that the text search would
  // otherwise find.
  if (rejected_lowered(lower_declaration) || declaration.find("/*") != std::string_view::npos)
    return std::nullopt;
  if (viewport_units_lowered(lower_value)) return std::nullopt;
  return declaration;
}

// Style-sheet text ready for the tokenizer: valid UTF-8 with NUL written as U+FFFD.
std::string prepared_sheet(std::string_view sheet) {
  std::string text = utf8::valid(sheet) ? std::string(sheet) : utf8::repair(sheet);
  if (text.find('\0') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 16);
  for (const char c : text) {
    if (c == '\0') {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  return out;
}

// The style-sheet filter: splits the token stream into segments at ";", "{" and "}" outside
// parentheses, judges each segment on its text and writes back what stays. Comments are left
// out; where leaving one out would join two tokens into something else, an empty comment is
// written in its place so that the output reads back as the same tokens.
class SheetFilter {
 public:
  explicit SheetFilter(std::string_view text) : tokens_(text) { out_.reserve(text.size()); }

  std::string run() {
    for (css::Token t = tokens_.next(); t.type != css::TokenType::End; t = tokens_.next()) {
      // Comes first so that nothing inside a dropped block is collected or judged.
      if (skip_depth_ > 0) {
        skip(t);
        continue;
      }
      switch (t.type) {
        case css::TokenType::Comment:
          // Only noted here; append decides, once the next token is known, whether a separator is
          // needed.
          comment_pending_ = true;
          continue;
        case css::TokenType::Cdo:
        case css::TokenType::Cdc:
          // Markup comment openers around a whole sheet mean nothing to CSS at the top level.
          if (block_depth_ == 0 && paren_depth_ == 0) {
            comment_pending_ = true;
            continue;
          }
          break;
        case css::TokenType::Semicolon:
        case css::TokenType::OpenCurly:
        case css::TokenType::CloseCurly:
          if (paren_depth_ == 0) {
            boundary(t.type);
            continue;
          }
          break;
        // Counted so that a semicolon or brace inside brackets stays part of its segment.
        case css::TokenType::Function:
        case css::TokenType::OpenParen:
          ++paren_depth_;
          break;
        case css::TokenType::CloseParen:
          if (paren_depth_ > 0) --paren_depth_;
          break;
        default:
          break;
      }
      append(t);
    }
    if (!segment_.empty() && !judged_rejected() && !judged_dropped()) out_ += segment_;
    // Empties the member, so a filter object runs once.
    return std::move(out_);
  }

 private:
  void append(const css::Token& t) {
    const std::string_view text = tokens_.text(t);
    if (comment_pending_ && has_last_ && css::needs_separator(last_, t)) {
      segment_ += "/**/";
      separated_ = true;
    }
    comment_pending_ = false;
    segment_ += text;
    judged_ += text;
    last_ = t;
    has_last_ = true;
  }

  void reset_segment() {
    segment_.clear();
    judged_.clear();
    has_last_ = false;
    comment_pending_ = false;
    separated_ = false;
  }

  // Rejected CSS, or text that would break out of the style element. Leaves the lowered
  // segment text in lower_ for the tests that follow.
  bool judged_rejected() {
    lower_into(judged_, lower_);
    if (rejected_lowered(lower_) || contains_any(lower_, kMarkupTexts)) return true;
    if (!separated_) return false;
    std::string lower_written;
    lower_into(segment_, lower_written);
    return contains_any(lower_written, kMarkupTexts);
  }

  // A dropped property or a viewport-height unit; call after judged_rejected().
  bool judged_dropped() const {
    return dropped_property_lowered(lower_) || viewport_units_lowered(lower_);
  }

  void boundary(css::TokenType type) {
    if (type == css::TokenType::OpenCurly) {
      if (block_depth_ >= kMaxStyleBlockDepth) {
        // Too deep: the block goes with everything in it.
        skip_depth_ = 1;
        // skip() then eats everything up to and including the matching brace. block_depth_ is left
        // alone because this block was never opened in the output.
        reset_segment();
        return;
      }
      ++block_depth_;
      if (judged_rejected()) {
        // The block stays but never applies. Dropping only the opening would leave its closing
        // brace to end an outer block.
        out_ += "@media not all{";
      } else if (disables_media(lower_)) {
        out_ += "@media not all{";
      } else {
        out_ += segment_;
        out_ += '{';
      }
    } else {
      const bool close = type == css::TokenType::CloseCurly;
      if (close && block_depth_ > 0) --block_depth_;
      if (judged_rejected() || judged_dropped()) {
        // The segment goes but the brace stays, to keep blocks balanced:
        // "a{position:fixed;color:red}" comes out as "a{color:red}", and with the two declarations
        // swapped as "a{color:red;}".
        if (close) out_ += '}';
      } else {
        out_ += segment_;
        out_ += close ? '}' : ';';
      }
    }
    reset_segment();
  }

  // `lower_text` is the lowered prelude of a block.
  static bool disables_media(std::string_view lower_text) {
    // Selectors and other at-rules are tested for units only, so a class named height does not
    // disable its block. In an @media prelude the words count anywhere, which takes in max-height
    // and device-aspect-ratio.
    if (!trim_start(lower_text).starts_with("@media")) return viewport_units_lowered(lower_text);
    return lower_text.find("height") != std::string_view::npos ||
           lower_text.find("aspect-ratio") != std::string_view::npos ||
           lower_text.find("orientation") != std::string_view::npos ||
           viewport_units_lowered(lower_text);
  }

  // Follows the same bracket rule as run(): braces inside brackets do not count. The brace that
  // brings skip_depth_ to zero is swallowed, and normal reading resumes after it.
  void skip(const css::Token& t) {
    switch (t.type) {
      case css::TokenType::Function:
      case css::TokenType::OpenParen:
        ++paren_depth_;
        break;
      case css::TokenType::CloseParen:
        if (paren_depth_ > 0) --paren_depth_;
        break;
      case css::TokenType::OpenCurly:
        if (paren_depth_ == 0) ++skip_depth_;
        break;
      case css::TokenType::CloseCurly:
        if (paren_depth_ == 0) --skip_depth_;
        break;
      default:
        break;
    }
  }

  css::Tokenizer tokens_;
  std::string out_;
  std::string segment_;  // what the segment writes: tokens as written, comments left out
  std::string judged_;   // the same without the separating empty comments
  std::string lower_;
  // Meaningful only while has_last_ is set; reset_segment clears the flag, so no separator is put
  // at the start of a segment.
  css::Token last_;
  bool has_last_ = false;
  bool comment_pending_ = false;
  bool separated_ = false;  // segment_ holds separating comments that judged_ lacks
  std::size_t paren_depth_ = 0;
  std::size_t block_depth_ = 0;
  std::size_t skip_depth_ = 0;
};

}  // namespace

std::vector<std::string_view> filter_style_declarations(std::span<const std::string_view> pieces) {
  std::vector<std::string_view> kept;
  for (const auto piece : pieces)
    if (const auto declaration = kept_declaration(piece)) kept.push_back(*declaration);
  return kept;
}

// Splits at semicolons itself; the results are views into value, which must outlive them.
std::vector<std::string_view> filter_style_declarations(std::string_view value) {
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(';', start);
    if (end == std::string_view::npos) end = value.size();
    if (const auto declaration = kept_declaration(value.substr(start, end - start)))
      kept.push_back(*declaration);
    start = end + 1;
  }
  return kept;
}

bool has_rejected_css(std::string_view text) { return rejected_lowered(lowered(text)); }

bool uses_viewport_height_units(std::string_view text) {
  return viewport_units_lowered(lowered(text));
}

bool is_dropped_property(std::string_view declaration) {
  return dropped_property_lowered(lowered(declaration));
}

std::string filter_stylesheet(std::string_view sheet) {
  const std::string text = prepared_sheet(sheet);
  return SheetFilter(text).run();
}

bool looks_like_tracker(std::span<const AttributeView> attributes) {
  const AttributeView* width = nullptr;
  const AttributeView* height = nullptr;
  const AttributeView* style = nullptr;
  for (const auto& attribute : attributes) {
    // The first attribute of a name counts, as in HTML, where later duplicates are ignored.
    if (!width && equals_nocase(attribute.first, "width")) width = &attribute;
    if (!height && equals_nocase(attribute.first, "height")) height = &attribute;
    if (!style && equals_nocase(attribute.first, "style")) style = &attribute;
  }
  const auto tiny = [](std::string_view size) {
    // True up to and including 2, so 1, 2px and negative sizes all count; a value that is no
    // number does not.
    const auto n = parse_number(strip_suffixes(size, "px"));
    return n && *n <= 2;
  };
  // One small side is enough: a 600 by 1 image counts too.
  if (width && tiny(width->second)) return true;
  if (height && tiny(height->second)) return true;
  if (!style) return false;

  const std::string_view value = style->second;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(';', start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view piece = value.substr(start, end - start);
    // Moved on before the colon test, since the continue below would otherwise repeat the same
    // piece forever.
    start = end + 1;
    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string property = lowered(trim(piece.substr(0, colon)));
    const std::string lower_value = lowered(piece.substr(colon + 1));
    const std::string_view v = strip_suffixes(lower_value, "!important");
    // One matching declaration is enough, even if a later one in the same style would override it.
    if (property == "width" || property == "height" || property == "max-width" ||
        property == "max-height") {
      if (tiny(v)) return true;
    } else if (property == "display") {
      if (v == "none") return true;
    } else if (property == "visibility") {
      if (v == "hidden") return true;
    } else if (property == "opacity") {
      const auto n = parse_number(v);
      if (n && *n <= 0) return true;
    }
  }
  return false;
}

// after_lt tells that the text written just before ended in "<", so a slash at the very start
// would complete "</".
bool needs_style_guard(std::string_view text, bool after_lt) {
  return (after_lt && text.starts_with('/')) || text.find("</") != std::string_view::npos;
}

std::string guard_style_text(std::string_view text, bool after_lt) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Looks back in the input, not in out, and at the start uses after_lt. "</style" becomes
    // "<\/style"; a slash after other characters is copied as it is.
    if (text[i] == '/' && (i > 0 ? text[i - 1] == '<' : after_lt)) out.push_back('\\');
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace velmorant::html
