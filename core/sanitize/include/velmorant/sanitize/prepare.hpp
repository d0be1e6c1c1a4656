// Body preparation: a received message's plain text cut down to the sender's own words (quoted
// history, forwarded headers, signatures, disclaimers and closings removed), with a one-line
// snippet and the text's dominant script. The line tests are shared with the quoted-history
// detection of HTML mail and with summary cleaning. Nothing here fails or keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant {

// The dominant script of a text.
enum class Script : std::uint8_t { arabic, latin, other };

struct PreparedBody {
  std::string text;
  std::string snippet;
  Script script = Script::other;

  friend bool operator==(const PreparedBody&, const PreparedBody&) = default;
};

// What a "Name: value" line of a quoted header block is.
enum class HeaderKind : std::uint8_t { from, other, none };

}  // namespace velmorant

namespace velmorant::prepare {

using Lines = std::span<const std::string_view>;

// The message's own words, snippet and script. `subject` marks a forward when it starts with a
// forward prefix ("Fwd:" ...); then forwarded bodies are kept.
PreparedBody prepare_body(std::string_view body, std::optional<std::string_view> subject = std::nullopt);

// `text` without invisible format characters (soft hyphen, zero-width space, direction marks and
// controls, tag characters...); U+200C and U+200D stay.
std::string strip_invisible(std::string_view text);

Script detect_script(std::string_view text);

// True when the text holds a letter or digit.
bool has_alphanumeric(std::string_view text);

HeaderKind header_kind(std::string_view line);

// When a quoted header block ("From:", "Sent:", "To:" ...) of at least three header lines starts
// at `position`, the index of the first line after it.
std::optional<std::size_t> header_block_at(Lines lines, std::size_t position);

bool is_forward_marker(std::string_view line);
bool is_original_marker(std::string_view line);

// The line ends a reply attribution ("... wrote:").
bool ends_attribution(std::string_view line);

// When a reply attribution ("On ..., Ann wrote:"), possibly wrapped over two lines, starts at
// `position`, the index of the first line after it.
std::optional<std::size_t> attribution_at(Lines lines, std::size_t position);

// The lines to keep once quoted and forwarded history is cut; `forward` keeps forwarded and
// earlier messages below the text; `depth` counts the levels already looked into.
std::vector<std::string_view> cut_history(Lines lines, bool forward, int depth);

// The lines before a signature, disclaimer or closing ("Best regards,"): a leading part of
// `lines`.
std::vector<std::string_view> cut_signature(Lines lines);

// The lines that may enter a snippet, in order and unchanged.
std::vector<std::string_view> snippet_lines(Lines lines);

}  // namespace velmorant::prepare
