/*
 * Turns a composed document into an outgoing HTML body or a plain-text body. For HTML,
 * neighbouring text blocks are gathered and rendered together, tables are rendered on their own,
 * and the result goes through the cleaner set up by outgoing_cleaner. That cleaner's attribute
 * filter compares styles with the very values the renderer writes, so a new style must be added on
 * both sides or it is removed again. The text direction found in one group of text blocks carries
 * on into the next. The plain-text path walks the blocks separately with its own list counters.
 */
#include "velmorant/sanitize/compose_render.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <variant>

#include "compose_render_parts.hpp"
#include "text_chars.hpp"

namespace velmorant::compose {
namespace {

constexpr std::size_t kMaxListDepth = 3;
constexpr std::size_t kPlainLevels = 3;

struct FontStyle {
  std::string_view family;
  std::string_view bidi_family;
};
// Indexed by the numeric value of a run's font, so the order must follow the enumerators.
constexpr std::array<FontStyle, 3> kFonts = {{
    {"Arial, Tahoma, sans-serif", kFontFamilies[0]},
    {"'Times New Roman', serif", kFontFamilies[1]},
    {"'Courier New', monospace", kFontFamilies[2]},
}};
// render_runs_html writes sizes from here while the filter checks them against kSizeValues, so
// both arrays must change together; a mismatch makes the filter drop the size.
constexpr std::array<int, 3> kSizesPx = {12, 18, 24};
constexpr std::array<std::string_view, 3> kSizeValues = {"12px", "18px", "24px"};
constexpr const auto& kColors = kTextColorHex;

// Starts with a semicolon because it is joined directly to the result of align_value. Each part
// between semicolons must also appear in declaration_allowed.
constexpr std::string_view kQuoteLtr = ";margin:0 0 0 12px;padding-left:12px;border-left:2px solid #BFBFBF";
constexpr std::string_view kQuoteRtl = ";margin:0 12px 0 0;padding-right:12px;border-right:2px solid #BFBFBF";
constexpr std::string_view kCellStyle = "border:1px solid #BFBFBF;padding:4px 8px";

bool decides_direction(char32_t c) { return text::is_letter(c); }

bool is_rtl_char(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

// The direction the text's first letter gives, or nothing without letters.
std::optional<TextDirection> letter_direction(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto d = text::decode_at(s, i);
    // Other characters are passed over, so digits before a Hebrew word do not decide.
    if (decides_direction(d.cp)) return is_rtl_char(d.cp) ? TextDirection::rtl : TextDirection::ltr;
    i += d.len;
  }
  return std::nullopt;
}

std::string_view dir_value(TextDirection d) { return d == TextDirection::rtl ? "rtl" : "ltr"; }
std::string_view align_value(TextDirection d) {
  return d == TextDirection::rtl ? "text-align:right" : "text-align:left";
}

bool has_text(std::span<const TextRun> runs) {
  return std::any_of(runs.begin(), runs.end(), [](const TextRun& r) { return !r.text.empty(); });
}

std::string plain_of(std::span<const TextRun> runs) {
  std::string s;
  for (const auto& r : runs) s += r.text;
  return s;
}

// Only what ends or confuses a double-quoted attribute value (quotes, ampersands); a link's < and
// > stay as they are, unlike lib/text's escaping of text.
void append_href(std::string& out, std::string_view link) {
  for (char c : link) {
    if (c == '"')
      out += "&quot;";
    else if (c == '&')
      out += "&amp;";
    else
      out += c;
  }
}

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Accepts 0 to 255 with an optional leading plus, leading zeros included. The range test inside
// the loop also keeps long digit strings from overflowing: "256" stops at its third digit.
bool is_u8_number(std::string_view v) {
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return false;
  unsigned value = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return false;
  }
  return true;
}

// Compares exactly, without trimming or lowering: a space after the colon or another letter case
// is enough to refuse a declaration. The renderer writes its styles in just this form.
bool declaration_allowed(std::string_view property, std::string_view value) {
  constexpr std::array<std::string_view, 3> kFamilies = {kFonts[0].family, kFonts[1].family, kFonts[2].family};
  constexpr std::array<std::string_view, 3> kBidiFamilies = {kFonts[0].bidi_family, kFonts[1].bidi_family,
                                                              kFonts[2].bidi_family};
  if (property == "color") return one_of(value, kColors);
  if (property == "font-family") return one_of(value, kFamilies);
  if (property == "mso-bidi-font-family") return one_of(value, kBidiFamilies);
  if (property == "font-size" || property == "mso-bidi-font-size") return one_of(value, kSizeValues);
  if (property == "text-align") return value == "left" || value == "right";
  if (property == "margin") return value == "0 0 0 12px" || value == "0 12px 0 0";
  if (property == "padding-left" || property == "padding-right") return value == "12px";
  if (property == "border-left" || property == "border-right") return value == "2px solid #BFBFBF";
  if (property == "border") return value == "1px solid #BFBFBF";
  if (property == "padding") return value == "4px 8px";
  if (property == "border-collapse") return value == "collapse";
  return false;
}

// Without a set direction the table takes it from its first non-empty block. Cells start in the
// table's direction, and what they return is ignored, so one cell's direction does not reach the
// next.
void render_table(std::string& out, const TableBlock& table) {
  TextDirection dir = TextDirection::ltr;
  if (table.dir) {
    dir = *table.dir;
  } else {
    bool found = false;
    for (const auto& row : table.rows) {
      for (const auto& cell : row.cells) {
        for (const auto& block : cell.blocks) {
          const std::string text = block.plain_text();
          if (text.empty()) continue;
          // The search ends at this block even when it has no letters: a first cell "2024" makes
          // the table ltr although a later cell is Hebrew.
          dir = letter_direction(text).value_or(TextDirection::ltr);
          found = true;
          break;
        }
        if (found) break;
      }
      if (found) break;
    }
  }
  out += fmt::format("<table dir=\"{}\" style=\"border-collapse:collapse\"><tbody>", dir_value(dir));
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    out += "<tr>";
    const std::string_view tag = r < table.header_rows ? "th" : "td";
    for (const auto& cell : table.rows[r].cells) {
      out += '<';
      out += tag;
      if (cell.col_span > 1) out += fmt::format(" colspan=\"{}\"", cell.col_span);
      if (cell.row_span > 1) out += fmt::format(" rowspan=\"{}\"", cell.row_span);
      out += fmt::format(" style=\"{}\">", kCellStyle);
      if (cell.blocks.empty())
        out += "<br>";
      else
        render_blocks_html(out, cell.blocks, dir);
      out += fmt::format("</{}>", tag);
    }
    out += "</tr>";
  }
  out += "</tbody></table>";
}

// Appends `piece` to `lines` with `prefix`, trailing white space removed.
void push_line(std::vector<std::string>& lines, std::string_view prefix, std::string_view piece) {
  std::string line(prefix);
  line += piece;
  // Trimming covers the prefix too, so an empty quote line becomes ">" instead of "> ".
  lines.emplace_back(text::trim_end(line));
}

}  // namespace

bool first_letter_is_rtl(std::string_view text) { return letter_direction(text) == TextDirection::rtl; }

bool is_safe_link(std::string_view target) {
  for (std::size_t i = 0; i < target.size();) {
    const auto d = text::decode_at(target, i);
    // Checked over the whole target before trimming, so a tab or line break at either end also
    // refuses the link.
    if (d.cp < 0x20 || (d.cp >= 0x7F && d.cp <= 0x9F)) return false;
    i += d.len;
  }
  const std::string low = text::ascii_lower(text::trim(target));
  return low.starts_with("https://") || low.starts_with("http://") || low.starts_with("mailto:");
}

void render_runs_html(std::string& out, std::span<const TextRun> runs) {
  // Kept across runs, since white space collapses across inline tags as well. The first space
  // after text is written plain and the ones following it as non-breaking: "a", two spaces, "b"
  // gives one of each. A space at the start or after a line break is non-breaking too, as it would
  // otherwise vanish.
  bool at_break = true;
  for (const auto& run : runs) {
    if (run.text.empty()) continue;
    const bool linked = run.link && is_safe_link(*run.link);
    if (linked) {
      out += "<a href=\"";
      append_href(out, *run.link);
      out += "\">";
    }
    if (run.bold) out += "<b>";
    if (run.italic) out += "<i>";
    if (run.underline) out += "<u>";
    std::string style;
    auto add = [&](std::string_view declaration) {
      if (!style.empty()) style += ';';
      style += declaration;
    };
    if (run.font) {
      const auto& f = kFonts[static_cast<std::size_t>(*run.font)];
      add(fmt::format("font-family:{}", f.family));
      add(fmt::format("mso-bidi-font-family:{}", f.bidi_family));
    }
    if (run.size) {
      const int px = kSizesPx[static_cast<std::size_t>(*run.size)];
      add(fmt::format("font-size:{}px", px));
      add(fmt::format("mso-bidi-font-size:{}px", px));
    }
    if (run.color) add(fmt::format("color:{}", kColors[static_cast<std::size_t>(*run.color)]));
    if (!style.empty()) out += fmt::format("<span style=\"{}\">", style);

    const std::string_view t = run.text;
    for (std::size_t i = 0; i < t.size();) {
      const char c = t[i];
      if (c == '&' || c == '<' || c == '>') {
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : "&gt;";
        at_break = false;
        ++i;
      } else if (c == '\n') {
        out += "<br>";
        at_break = true;
        ++i;
      } else if (c == ' ') {
        out += at_break ? "&nbsp;" : " ";
        at_break = true;
        ++i;
      } else if (t.substr(i).starts_with("\u00A0")) {
        out += "&nbsp;";
        at_break = false;
        // The character takes two bytes in UTF-8. It does not collapse, so a plain space may
        // follow it.
        i += 2;
      } else {
        const std::size_t len = text::decode_at(t, i).len;
        out.append(t.substr(i, len));
        at_break = false;
        i += len;
      }
    }

    if (!style.empty()) out += "</span>";
    if (run.underline) out += "</u>";
    if (run.italic) out += "</i>";
    if (run.bold) out += "</b>";
    if (linked) out += "</a>";
  }
}

void close_lists(std::string& out, std::vector<std::string_view>& lists, std::size_t depth) {
  while (lists.size() > depth) {
    out += "</li></";
    out += lists.back();
    out += '>';
    lists.pop_back();
  }
}

TextDirection render_blocks_html(std::string& out, std::span<const TextBlock> blocks, TextDirection start) {
  // Tags of the open lists, outermost first. Each of them has an open li, which is why close_lists
  // ends the item before the list and why a nested list lands inside its parent's item.
  std::vector<std::string_view> lists;
  TextDirection dir = start;
  for (const auto& block : blocks) {
    // An explicit direction wins, then the block's first letter; a block with neither keeps the
    // direction of the block before it.
    if (block.dir)
      dir = *block.dir;
    else if (auto d = letter_direction(plain_of(block.spans)))
      dir = *d;
    const std::string_view dv = dir_value(dir);
    const std::string_view align = align_value(dir);
    switch (block.kind.tag) {
      case BlockKind::Tag::paragraph:
        close_lists(out, lists, 0);
        out += fmt::format("<div dir=\"{}\" style=\"{}\">", dv, align);
        if (has_text(block.spans))
          render_runs_html(out, block.spans);
        else
          out += "<br>";
        out += "</div>";
        break;
      case BlockKind::Tag::quote:
        close_lists(out, lists, 0);
        out += fmt::format("<blockquote dir=\"{}\" style=\"{}{}\">", dv, align,
                           dir == TextDirection::rtl ? kQuoteRtl : kQuoteLtr);
        if (has_text(block.spans))
          render_runs_html(out, block.spans);
        else
          out += "<br>";
        out += "</blockquote>";
        break;
      case BlockKind::Tag::bullet:
      case BlockKind::Tag::number: {
        const std::string_view tag = block.kind.tag == BlockKind::Tag::bullet ? "ul" : "ol";
        // At most one level deeper than what is open, and at most kMaxListDepth. A first item with
        // level 2 gives min(0 + 1, min(3, 3)) = 1, and a second one then nests at 2.
        const std::size_t target =
            std::min(lists.size() + 1, std::min<std::size_t>(std::size_t{block.kind.level} + 1, kMaxListDepth));
        close_lists(out, lists, target);
        // At the same depth, a matching tag only ends the previous item. A different tag ends that
        // list, so a number after a bullet at level 0 closes the ul, and the test below opens an
        // ol.
        if (lists.size() == target) {
          if (lists.back() == tag)
            out += "</li>";
          else
            close_lists(out, lists, target - 1);
        }
        if (lists.size() < target) {
          out += fmt::format("<{} dir=\"{}\">", tag, dv);
          lists.push_back(tag);
        }
        out += fmt::format("<li dir=\"{}\" style=\"{}\">", dv, align);
        render_runs_html(out, block.spans);
        break;
      }
    }
  }
  close_lists(out, lists, 0);
  return dir;
}

// The returned views point into style, which must outlive them.
std::vector<std::string_view> allowed_declarations(std::string_view style) {
  std::vector<std::string_view> kept;
  std::size_t pos = 0;
  while (pos <= style.size()) {
    std::size_t end = style.find(';', pos);
    if (end == std::string_view::npos) end = style.size();
    const std::string_view declaration = style.substr(pos, end - pos);
    if (const std::size_t colon = declaration.find(':'); colon != std::string_view::npos) {
      if (declaration_allowed(declaration.substr(0, colon), declaration.substr(colon + 1)))
        kept.push_back(declaration);
    }
    pos = end + 1;
  }
  return kept;
}

// Nothing as the result means the attribute is removed, as for a style with no declaration left.
// element plays no part in the decision.
std::optional<std::string> filter_outgoing_attribute(std::string_view element, std::string_view attribute,
                                                     std::string_view value) {
  if (attribute == "dir") {
    if (value == "ltr" || value == "rtl") return std::string(value);
    return std::nullopt;
  }
  if (attribute == "colspan" || attribute == "rowspan") {
    if (is_u8_number(value)) return std::string(value);
    return std::nullopt;
  }
  if (attribute == "style") {
    const auto kept = allowed_declarations(value);
    if (kept.empty()) return std::nullopt;
    std::string joined;
    for (std::size_t k = 0; k < kept.size(); ++k) {
      if (k > 0) joined += ';';
      joined += kept[k];
    }
    return joined;
  }
  // Other attributes, href among them, pass unchanged; outgoing_cleaner lists the URL schemes
  // separately.
  return std::string(value);
}

html::CleanerConfig outgoing_cleaner() {
  html::CleanerConfig config;
  // Must hold every tag the render functions write, including tbody and br.
  config.allowed_elements = {"div", "br", "span",       "b",     "i",     "u",  "a",  "ul",
                             "ol",  "li", "blockquote", "table", "tbody", "tr", "td", "th"};
  config.removed_with_content = {"script", "style"};
  config.generic_attributes = {"dir", "style"};
  config.element_attributes.emplace("a", html::NameSet{"href"});
  config.element_attributes.emplace("td", html::NameSet{"colspan", "rowspan"});
  config.element_attributes.emplace("th", html::NameSet{"colspan", "rowspan"});
  config.url_attributes = {"href", "src"};
  config.url_schemes = {"http", "https", "mailto"};
  config.link_rel = "noopener noreferrer";
  config.strip_comments = true;
  config.attribute_filter = [](std::string_view element, std::string_view attribute, std::string& value) {
    std::optional<std::string> kept = filter_outgoing_attribute(element, attribute, value);
    if (!kept) return false;
    value = std::move(*kept);
    return true;
  };
  return config;
}

std::string render_outgoing_html(const ComposeDoc& doc) {
  std::string html;
  TextDirection running = TextDirection::ltr;
  std::vector<TextBlock> pending;  // consecutive text blocks not yet written
  // Text blocks are held back so that neighbouring list items reach one render_blocks_html call
  // and share a list. A table flushes them first, which keeps the document order and ends open
  // lists.
  auto flush = [&] {
    if (pending.empty()) return;
    running = render_blocks_html(html, pending, running);
    pending.clear();
  };
  for (const auto& block : doc.blocks) {
    if (const auto* text_block = std::get_if<TextBlock>(&block)) {
      pending.push_back(*text_block);
    } else {
      flush();
      render_table(html, std::get<TableBlock>(block));
    }
  }
  flush();
  if (html.empty()) return html;
  const auto root = html::clean_fragment(html, outgoing_cleaner());
  return html::inner_html(*root);
}

std::string runs_plain_text(std::span<const TextRun> runs) {
  std::string out;
  for (const auto& run : runs) {
    out += run.text;
    if (!run.link || !is_safe_link(*run.link)) continue;
    std::string_view target = text::trim(*run.link);
    if (target.starts_with("mailto:")) target.remove_prefix(7);
    // The target is added only when the run's own text does not contain it, after dropping a
    // mailto: prefix.
    if (run.text.find(target) == std::string::npos) out += fmt::format(" <{}>", target);
  }
  return out;
}

std::string render_plain_text(const ComposeDoc& doc) {
  std::vector<std::string> lines;
  // One running number per level. A bullet clears its own level and deeper ones, a number only
  // deeper ones, and everything else clears all, so an ordered list restarts after a paragraph.
  std::array<unsigned, kPlainLevels> counters{};
  auto reset_from = [&](std::size_t level) {
    for (std::size_t k = level; k < kPlainLevels; ++k) counters[k] = 0;
  };
  for (const auto& block : doc.blocks) {
    if (const auto* table = std::get_if<TableBlock>(&block)) {
      reset_from(0);
      for (const auto& row : table->rows) {
        std::string line;
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
          if (c > 0) line += '\t';
          std::string cell;
          for (const auto& cell_block : row.cells[c].blocks) {
            std::string t = runs_plain_text(cell_block.spans);
            // A row must stay on one output line, so line breaks inside a cell become spaces;
            // cells are parted by tabs.
            std::replace(t.begin(), t.end(), '\n', ' ');
            if (!cell.empty()) cell += ' ';
            cell += t;
          }
          line += cell;
        }
        lines.push_back(std::move(line));
      }
      continue;
    }
    const auto& text_block = std::get<TextBlock>(block);
    std::string first, rest;
    // Deeper levels share the last counter and indent, which keeps counters[level] in range.
    const std::size_t level = std::min<std::size_t>(text_block.kind.level, kPlainLevels - 1);
    const std::string indent(3 * level, ' ');
    switch (text_block.kind.tag) {
      case BlockKind::Tag::paragraph:
        reset_from(0);
        break;
      case BlockKind::Tag::quote:
        reset_from(0);
        first = rest = "> ";
        break;
      case BlockKind::Tag::bullet:
        reset_from(level);
        first = indent + "-  ";
        rest = indent + "   ";
        break;
      case BlockKind::Tag::number: {
        // Numbers at levels 0, 1, 1, 0 print as 1, 1, 2, 2; the step back to level 0 clears level
        // 1, so the next nested item starts at 1 again.
        ++counters[level];
        reset_from(level + 1);
        const std::string marker = fmt::format("{}. ", counters[level]);
        first = indent + marker;
        // Later lines of the item line up under its text: "10. " is matched by four spaces.
        rest = indent + std::string(marker.size(), ' ');
        break;
      }
    }
    const std::string t = runs_plain_text(text_block.spans);
    std::size_t pos = 0;
    bool first_piece = true;
    // Runs at least once, so an empty block still gives one line, and text ending in a line break
    // gives an extra one.
    while (true) {
      const std::size_t nl = t.find('\n', pos);
      const std::string_view piece = std::string_view(t).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      push_line(lines, first_piece ? first : rest, piece);
      first_piece = false;
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
  }
  std::string out;
  for (const auto& line : lines) {
    out += line;
    out += '\n';
  }
  // No lines at all still gives one line break, so the body is never empty.
  if (lines.empty()) out = "\n";
  return out;
}

}  // namespace velmorant::compose
