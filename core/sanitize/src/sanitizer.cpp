#include "velmorant/sanitize/sanitizer.hpp"

#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "css_text.hpp"
#include "html_parse.hpp"
#include "read_back.hpp"
#include "text_memo.hpp"
#include "unicode_space.hpp"
#include "velmorant/sanitize/cleaner.hpp"
#include "velmorant/sanitize/colour.hpp"
#include "velmorant/sanitize/css_filter.hpp"
#include "velmorant/sanitize/depth.hpp"
#include "velmorant/sanitize/display_attribute.hpp"
#include "velmorant/sanitize/quote.hpp"
#include "velmorant/sanitize/utf8.hpp"

namespace velmorant::html {
namespace {

// Never destroyed: the core's threads may still sanitise while the process exits.
const CleanerConfig& display_config() {
  static const CleanerConfig* const config = new CleanerConfig([] {
    CleanerConfig c;
    c.allowed_elements = {"a",       "abbr",   "address", "b",       "bdi",        "bdo",    "big",    "blockquote",
                          "br",      "caption", "center", "cite",    "code",       "col",    "colgroup", "dd",
                          "del",     "details", "dfn",    "div",     "dl",         "dt",     "em",     "figcaption",
                          "figure",  "font",   "h1",      "h2",      "h3",         "h4",     "h5",     "h6",
                          "hr",      "i",      "img",     "ins",     "kbd",        "li",     "mark",   "ol",
                          "p",       "pre",    "q",       "s",       "samp",       "small",  "span",   "strike",
                          "strong",  "style",  "sub",     "summary", "sup",        "table",  "tbody",  "td",
                          "tfoot",   "th",     "thead",   "time",    "tr",         "tt",     "u",      "ul",
                          "var",     "wbr"};
    c.removed_with_content = {"script",   "title",    "noscript", "template",  "textarea", "select", "iframe", "object",
                              "noembed",  "noframes", "xmp",      "plaintext", "svg",      "math",   "head"};
    c.generic_attributes = {"align", "bgcolor", "border", "cellpadding", "cellspacing", "class",
                            "color", "colspan", "dir",    "face",        "height",      "lang",
                            "rowspan", "size",  "style",  "title",       "valign",      "width"};
    c.element_attributes = {
        {"a", {"href", "hreflang", "name"}},
        {"bdo", {"dir"}},
        {"blockquote", {"cite", "type"}},
        {"col", {"align", "char", "charoff", "span"}},
        {"colgroup", {"align", "char", "charoff", "span"}},
        {"del", {"cite", "datetime"}},
        {"ins", {"cite", "datetime"}},
        {"div", {"id"}},
        {"hr", {"align", "size", "width"}},
        {"img", {"align", "alt", "height", "src", "width", "data-vl-remote"}},
        {"ol", {"start", "type"}},
        {"q", {"cite"}},
        {"table", {"align", "char", "charoff", "summary", "background"}},
        {"tbody", {"align", "char", "charoff"}},
        {"tfoot", {"align", "char", "charoff"}},
        {"thead", {"align", "char", "charoff"}},
        {"tr", {"align", "char", "charoff"}},
        {"td", {"align", "char", "charoff", "colspan", "headers", "rowspan", "nowrap", "background"}},
        {"th", {"align", "char", "charoff", "colspan", "headers", "rowspan", "scope", "background"}},
        {"time", {"datetime"}},
    };
    // `cite` is an address a reader may follow, so it obeys the same scheme rule as `href`.
    c.url_attributes = {"href", "src", "cite"};
    c.url_schemes = {"http", "https", "mailto", "tel", "cid", "data", "vl-cid"};
    c.link_rel = "noopener noreferrer";
    c.strip_comments = true;
    c.attribute_filter = &keep_display_attribute;
    return c;
  }());
  return *config;
}

bool tracker(const Node& element) {
  std::vector<AttributeView> views;
  views.reserve(element.attributes().size());
  for (const Attribute& a : element.attributes()) views.emplace_back(a.name, a.value);
  return looks_like_tracker(views);
}

// True when the lowered style text holds "prefers-color-scheme" ":" "dark" (white space allowed
// around the colon).
bool has_dark_scheme_query(std::string_view lowered) {
  constexpr std::string_view kQuery = "prefers-color-scheme";
  std::size_t at = lowered.find(kQuery);
  while (at != std::string_view::npos) {
    std::string_view rest = space::trim_start(lowered.substr(at + kQuery.size()));
    if (rest.starts_with(':') && space::trim_start(rest.substr(1)).starts_with("dark")) return true;
    at = lowered.find(kQuery, at + 1);
  }
  return false;
}

bool any_piece_needs_light(std::string_view text, std::string_view separators) {
  // A few separators, compared byte by byte: a library search per byte of text costs more.
  const auto separates = [separators](char c) {
    for (const char s : separators)
      if (c == s) return true;
    return false;
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || separates(text[i])) {
      if (declaration_needs_light_background(text.substr(start, i - start))) return true;
      start = i + 1;
    }
  }
  return false;
}


// What the light-only test has seen so far, node by node in any order: a dark colour-scheme query
// in a style sheet settles it as not light-only; otherwise a colour that needs a light background
// makes it light-only.
class LightScan {
 public:
  // A style element (its text as the display will have it).
  void style(const Node& sheet) {
    if (dark_) return;
    std::string text;
    for (const auto& child : sheet.children())
      if (const auto data = text_content(*child)) text += *data;
    for (char& c : text) c = ascii_lower(c);
    if (has_dark_scheme_query(text)) {
      dark_ = true;
      return;
    }
    if (!light_ && any_piece_needs_light(text, ";{}")) light_ = true;
  }
  // Any other element below the root.
  void element(const Node& node) {
    if (light_ || dark_) return;
    for (const Attribute& a : node.attributes()) {
      if (a.name == "bgcolor" && !is_neutral_colour(a.value)) light_ = true;
      else if (a.name == "color" && needs_light_background(a.value)) light_ = true;
      else if (a.name == "style" && any_piece_needs_light(a.value, ";")) light_ = true;
      if (light_) break;
    }
  }
  [[nodiscard]] bool dark() const { return dark_; }
  [[nodiscard]] bool light_only() const { return light_ && !dark_; }

 private:
  bool light_ = false;
  bool dark_ = false;
};

struct ResourceCounts {
  std::uint32_t remote_images_blocked = 0;
  std::uint32_t trackers_removed = 0;
  std::set<std::string> cid_refs;
};

// Moves a background image carried in the style (by the attribute filter) into the
// `background` attribute, unless the element already has one.
void move_style_background(Node& cell) {
  const std::string* style = cell.attribute("style");
  if (style == nullptr || style->find(kBackgroundDeclaration) == std::string::npos) return;
  std::optional<std::string> address;
  std::string rest;
  for (std::string_view part : css_text::split(*style, "; ")) {
    if (part.starts_with(kBackgroundDeclaration)) {
      address = std::string(part.substr(kBackgroundDeclaration.size()));
      continue;
    }
    if (!rest.empty()) rest += "; ";
    rest += part;
  }
  if (!address) return;
  if (rest.empty())
    cell.remove_attribute("style");
  else
    cell.set_attribute("style", std::move(rest));
  if (cell.attribute("background") == nullptr) cell.set_attribute("background", std::move(*address));
}

void check_background(Node& cell, const SanitizeOptions& options, ResourceCounts& counts) {
  move_style_background(cell);
  const std::string* background = cell.attribute("background");
  if (background == nullptr) return;
  if (tracker(cell)) {
    ++counts.trackers_removed;
    cell.remove_attribute("background");
  } else if (options.allow_remote_images || options.outgoing) {
    cell.set_attribute("background", upgrade_to_https(*background));
  } else {
    ++counts.remote_images_blocked;
    cell.remove_attribute("background");
  }
}

// Returns true when the image is a tracker and must go.
bool check_image(Node& image, const SanitizeOptions& options, ResourceCounts& counts) {
  const std::string* source = image.attribute("src");
  if (source == nullptr) return false;
  if (is_remote_source(*source)) {
    if (tracker(image)) {
      ++counts.trackers_removed;
      return true;
    }
    if (options.allow_remote_images || options.outgoing) {
      image.set_attribute("src", upgrade_to_https(*source));
    } else {
      ++counts.remote_images_blocked;
      image.remove_attribute("src");
      image.remove_attribute(kRemoteMarkerAttribute);
      image.set_attribute(kRemoteMarkerAttribute, std::string(kRemoteMarkerValue));
    }
    return false;
  }
  if (std::string_view(*source).starts_with(kInlineImagePrefix)) {
    const std::string_view id = std::string_view(*source).substr(kInlineImagePrefix.size());
    counts.cid_refs.insert(decode_content_id(id));
    // A message we send refers to its own parts the standard way.
    if (options.outgoing) image.set_attribute("src", "cid:" + std::string(id));
  }
  return false;
}

// The style sheet as filter_stylesheet leaves it. Newsletters from one sender carry the same sheet
// in every message and the filter is a pure function of the text, so the thread keeps recent
// results.
std::string filtered_sheet(std::string_view text) {
  constexpr std::size_t kSheetMemoBytes = 256 * 1024;
  thread_local detail::TextMemo<std::string> memo(kSheetMemoBytes);
  if (const std::string* kept = memo.find(text)) return *kept;
  std::string sheet = filter_stylesheet(text);
  memo.keep(text, sheet, sheet.size());
  return sheet;
}

// Withholds remote images among the children of `node`, removes trackers, lists inline image
// references, filters style sheets and feeds every element child to `light`. Called for every node
// the quote index's walk enters with children (style elements, which hold only their sheet's text,
// are not entered), before it indexes them: one walk of the finished tree does both.
void check_children(Node& node, const SanitizeOptions& options, ResourceCounts& counts, LightScan& light,
                    std::vector<std::size_t>& doomed) {
  doomed.clear();
  for (std::size_t i = 0; i < node.child_count(); ++i) {
    Node& child = node.child(i);
    // Text and comments hold nothing to check; elements by name, their length first.
    if (!child.is_element()) continue;
    const std::string_view name = child.ns() == Namespace::Html ? std::string_view(child.name()) : std::string_view();
    if (name == "style") {
      for (std::size_t k = 0; k < child.child_count(); ++k) {
        Node& text = child.child(k);
        if (!text.is_text()) continue;
        std::string sheet = filtered_sheet(text.data());
        const bool after_lt = k > 0 && child.child(k - 1).is_text() && child.child(k - 1).data().ends_with('<');
        if (needs_style_guard(sheet, after_lt)) sheet = guard_style_text(sheet, after_lt);
        text.set_data(std::move(sheet));
      }
      light.style(child);
      continue;
    }
    if (name == "img") {
      if (check_image(child, options, counts)) {
        doomed.push_back(i);
        continue;
      }
    } else if (name == "td" || name == "th" || name == "table") {
      check_background(child, options, counts);
    }
    light.element(child);
  }
  if (!doomed.empty()) {
    // One pass over the child list, however many trackers it holds.
    std::vector<std::unique_ptr<Node>> children = node.take_children();
    std::size_t next = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (next < doomed.size() && doomed[next] == i) {
        ++next;
        continue;
      }
      node.append_child(std::move(children[i]));
    }
  }
}

std::string fallback_text_html(const Node& root, std::size_t max_bytes);

}  // namespace

std::string decode_content_id(std::string_view reference) {
  if (reference.find('%') == std::string_view::npos) return std::string(reference);
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(reference.size());
  for (std::size_t i = 0; i < reference.size(); ++i) {
    if (reference[i] == '%' && i + 2 < reference.size() && hex(reference[i + 1]) >= 0 &&
        hex(reference[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(reference[i + 1]) * 16 + hex(reference[i + 2])));
      i += 2;
    } else {
      out.push_back(reference[i]);
    }
  }
  if (!utf8::valid(out)) return std::string(reference);
  return out;
}

bool detect_light_only(const Node& root) {
  LightScan scan;
  std::vector<const Node*> stack{&root};
  while (!stack.empty() && !scan.dark()) {
    const Node* node = stack.back();
    stack.pop_back();
    if (node->is_html("style")) {
      scan.style(*node);
      continue;
    }
    if (node->is_element() && node != &root) scan.element(*node);
    for (const auto& child : node->children()) stack.push_back(child.get());
  }
  return scan.light_only();
}

// Parses untrusted HTML as a div fragment, bounded first by the nesting limiter; adds what the
// limiter dropped to `deep`.
static std::unique_ptr<Node> parse_bounded(std::string_view html, std::uint32_t& deep) {
  if (depth::within_limits(html)) return parse_fragment(html);
  const depth::Limited limited = depth::limit_nesting(html);
  deep += limited.count;
  return parse_fragment(limited.html);
}

// As parse_bounded, cleaned by the display allow-list; `bound` as for detail::clean_fragment.
static std::unique_ptr<Node> clean_bounded(std::string_view html, std::uint32_t& deep,
                                           std::optional<SerialisedBound>& bound) {
  if (depth::within_limits(html)) return detail::clean_fragment(html, display_config(), bound);
  const depth::Limited limited = depth::limit_nesting(html);
  deep += limited.count;
  return detail::clean_fragment(limited.html, display_config(), bound);
}

const CleanerConfig& detail::display_cleaner() { return display_config(); }

SanitizedBody sanitize_for_display(std::string_view html, const SanitizeOptions& options) {
  return detail::sanitize_for_display(html, options, detail::SecondParse::WhenNeeded);
}

SanitizedBody detail::sanitize_for_display(std::string_view html, const SanitizeOptions& options,
                                           SecondParse second, bool* parsed_again) {
  if (parsed_again != nullptr) *parsed_again = false;
  SanitizedBody body;
  if (html.empty()) return body;
  const std::size_t max_output = depth::output_limit(html.size());

  // NUL never reaches the parser: the library loses track of text lengths around NULs in a tag
  // cut off by the end of input, and writes them out as text. HTML reads NUL as U+FFFD (or
  // ignores it) anyway.
  std::string without_nul;
  std::string_view input = html;
  if (html.find('\0') != std::string_view::npos) {
    without_nul.reserve(html.size() + 64);
    for (char c : html) {
      if (c == '\0')
        without_nul += "\xEF\xBF\xBD";
      else
        without_nul.push_back(c);
    }
    input = without_nul;
  }

  // The limiter runs before every parse, not only for bodies with many tags: a body with few
  // tags can still carry attribute floods or formatting elements built to be re-created.
  std::uint32_t deep = 0;
  std::optional<SerialisedBound> copied_bound;
  std::unique_ptr<Node> cleaned = clean_bounded(input, deep, copied_bound);
  // Whether the serialisation stays within bounds, is well-formed and not empty: a quick bound
  // (added up while the tree was made, as a rule) settles it for nearly every body; the rest are
  // counted.
  bool writes_something = false;
  bool well_formed = true;
  const SerialisedBound bound = copied_bound ? *copied_bound : serialised_bound(*cleaned);
  if (bound.valid_utf8 && bound.at_most <= max_output) {
    writes_something = bound.writes_something;
  } else {
    const std::optional<SerialisedSize> size = inner_html_size(*cleaned, max_output);
    if (!size) {
      body.html = fallback_text_html(*cleaned, max_output);
      return body;
    }
    writes_something = size->bytes > 0;
    well_formed = size->valid_utf8;
  }

  // The cleaned tree is what the limiter and a parse of its serialisation give back whenever the
  // tree builder would only nest each tag where it stands (the common case); otherwise (unwrapped
  // elements leaving a block in a paragraph, a nested link...) the serialisation is parsed again,
  // so that the output reads back as itself. An empty serialisation (nothing left, or not UTF-8)
  // takes the long way too.
  std::unique_ptr<Node> root;
  if (second == SecondParse::WhenNeeded && writes_something && well_formed && reads_back_as_itself(*cleaned)) {
    // The check refuses any element as deep as the limiter's open-element bound, so nothing in
    // this tree lies deep enough to be flattened.
    static_assert(depth::kOpenLimit < depth::kTreeDepthLimit);
    root = std::move(cleaned);
    body.deep_elements_removed = deep;
  } else {
    const std::string serialised = inner_html_bounded(*cleaned, max_output, input.size()).value_or("");
    cleaned.reset();
    root = parse_bounded(serialised, deep);
    if (parsed_again != nullptr) *parsed_again = true;
    body.deep_elements_removed = deep + depth::flatten_deep(*root);
  }

  // The resources are checked and the quote index built in one walk: each node's children are
  // checked before the index reads them.
  LightScan light;
  ResourceCounts counts;
  std::vector<std::size_t> doomed;
  // The thread's index is built again for every message and keeps its memory in between.
  thread_local quote::QuoteIndex quote_index;
  quote::detail::build_index_into(*root, quote_index, /*general=*/false,
                                  [&](Node& node) { check_children(node, options, counts, light, doomed); });
  body.remote_images_blocked = counts.remote_images_blocked;
  body.trackers_removed = counts.trackers_removed;
  body.cid_refs = std::move(counts.cid_refs);
  body.has_quoted = quote::find_quote_start(quote_index).has_value();
  quote::detail::clear_index(quote_index);

  body.light_only = light.light_only();
  // The output is about as long as the input, or shorter: the allow-list drops more than the
  // escaping adds.
  std::optional<std::string> out = inner_html_bounded(*root, max_output, input.size());
  if (!out) {
    SanitizedBody fallback;
    fallback.html = fallback_text_html(*root, max_output);
    return fallback;
  }
  body.html = std::move(*out);
  return body;
}

namespace {

bool breaks_line(const Node& element) {
  static const NameSet* const kBlocks =  // never destroyed, like every table the core's threads read
      new NameSet{"p",  "div", "br", "li", "tr", "table", "h1", "h2", "h3", "h4", "h5", "h6",
                  "blockquote", "pre", "hr", "dd", "dt", "ul", "ol", "address", "center"};
  return element.ns() == Namespace::Html && kBlocks->contains(element.name());
}

// Not lib/text's escaping: element content only (quotes stay), and each line break becomes <br>.
void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\n': out += "<br>"; break;
      default: out.push_back(c); break;
    }
  }
}

// The text of a tree that was too large to serialise, as escaped HTML with line breaks.
std::string fallback_text_html(const Node& root, std::size_t max_bytes) {
  std::string out;
  std::vector<const Node*> stack;
  for (auto it = root.children().rbegin(); it != root.children().rend(); ++it) stack.push_back(it->get());
  while (!stack.empty() && out.size() < max_bytes) {
    const Node* node = stack.back();
    stack.pop_back();
    if (node->is_text()) {
      append_escaped(out, node->data());
      continue;
    }
    if (!node->is_element() || node->is_html("style")) continue;
    if (breaks_line(*node) && !out.empty() && !out.ends_with("<br>")) out += "<br>";
    for (auto it = node->children().rbegin(); it != node->children().rend(); ++it) stack.push_back(it->get());
  }
  if (out.size() > max_bytes || !utf8::valid(out)) return {};
  return out;
}

}  // namespace

}  // namespace velmorant::html
