// Limits on the styling that received mail may carry: style attributes, style sheets and the
// tracking-image test. Everything here is a pure function of text; nothing fails.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmorant::html {

// One attribute of an element as the sanitiser sees it: lower-case name and raw value.
using AttributeView = std::pair<std::string_view, std::string_view>;

// The declarations of a `style` value that stay, each trimmed, in their order. `pieces` are the
// parts of the value split at every ";"; the caller joins what stays. The result views point
// into `pieces`.
[[nodiscard]] std::vector<std::string_view> filter_style_declarations(
    std::span<const std::string_view> pieces);
// The same over a whole `style` value, split here at every ";".
[[nodiscard]] std::vector<std::string_view> filter_style_declarations(std::string_view value);

// True when the ASCII-lowered text holds a construct that can load or run something
// ("url(", a backslash, "expression(", "@import", ...).
[[nodiscard]] bool has_rejected_css(std::string_view text);

// True when the text uses a viewport-height or container unit after a number ("50vh", ".5svh").
[[nodiscard]] bool uses_viewport_height_units(std::string_view text);

// True when the property of a declaration ("clip-path: ...") is one a style sheet may not set.
[[nodiscard]] bool is_dropped_property(std::string_view declaration);

// The text of a `style` element reduced to what may stay. The result can never close the style
// element or open markup: it holds no "</style" (in any case), "<!--" or "-->", whatever
// comments or escapes the input used. Runs in linear time; blocks nested deeper than
// kMaxStyleBlockDepth are dropped with their content.
[[nodiscard]] std::string filter_stylesheet(std::string_view sheet);

inline constexpr std::size_t kMaxStyleBlockDepth = 32;

// A style element's text made safe to write back into the element as it is: every "</" becomes
// "<\/", so the text can never end the element, and the parser cannot take part of it for an end
// tag (it then reads character references in the whole text: "&lt;/style&gt;" would come back as
// an end tag on the next parse). The same style sheet: CSS has no "</" outside strings and
// comments, and in a string the escape reads as "/". `after_lt`: the text goes on from one that
// ends with "<".
[[nodiscard]] std::string guard_style_text(std::string_view text, bool after_lt = false);
// Whether guard_style_text would change the text.
[[nodiscard]] bool needs_style_guard(std::string_view text, bool after_lt = false);

// True when the attributes of an `img`, `td`, `th` or `table` element make it a tracking image:
// a tiny size, zero opacity, or hidden.
[[nodiscard]] bool looks_like_tracker(std::span<const AttributeView> attributes);

}  // namespace velmorant::html
