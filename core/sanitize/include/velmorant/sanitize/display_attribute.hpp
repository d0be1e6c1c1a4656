// The attribute rules of the display sanitiser: what each surviving attribute of received mail may
// keep, and the address tests they rest on. Pure functions of text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmorant::html {

// Ids of reply containers that other mail programs put around quoted history; kept on `div`.
inline constexpr std::string_view kReplyContainerIds[] = {"divRplyFwdMsg", "appendonsend",
                                                          "mail-editor-reference-message-container"};
// The scheme prefix the display page resolves to the message's inline part by content id.
inline constexpr std::string_view kInlineImagePrefix = "vl-cid:";
// The marker attribute of a withheld remote image, and its value.
inline constexpr std::string_view kRemoteMarkerAttribute = "data-vl-remote";
inline constexpr std::string_view kRemoteMarkerValue = "1";
// The declaration that carries a table-cell background image from the attribute filter to the
// resource walk.
inline constexpr std::string_view kBackgroundDeclaration = "-vl-background:";

// The attribute filter of the display cleaner. `element` and `attribute` are lower-case names.
// Returns the value to keep (unchanged or replaced), or nullopt when the attribute goes.
[[nodiscard]] std::optional<std::string> filter_display_attribute(std::string_view element,
                                                                  std::string_view attribute,
                                                                  std::string_view value);
// The same rules in place, as the cleaner calls them: false when the attribute goes; otherwise
// `value` holds the value to keep (untouched when it is kept as it is).
[[nodiscard]] bool keep_display_attribute(std::string_view element, std::string_view attribute, std::string& value);

// After leading white space: begins with "http:", "https:" or "//" (ASCII case ignored).
[[nodiscard]] bool is_remote_source(std::string_view value);
// After leading white space: begins with one of the raster image data prefixes (no svg).
[[nodiscard]] bool is_inline_image_data(std::string_view value);
// After leading white space: begins with "http://" or "https://" (ASCII case ignored).
[[nodiscard]] bool is_http_url(std::string_view value);
// Leading white space removed, and a leading "http:" (any case) written as "https:".
[[nodiscard]] std::string upgrade_to_https(std::string_view value);
// Exactly "vl-cid:" ignoring ASCII case; callers pass the first seven bytes of a source.
[[nodiscard]] bool has_cid_scheme(std::string_view value);

}  // namespace velmorant::html
