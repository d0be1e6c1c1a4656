// Bounds on what untrusted HTML may make the tree builder do: nesting depth, open formatting
// elements and their reconstruction, attributes per tag and start tags in all, plus a guard on
// the size of what a pipeline writes out.
//
// Every parse of untrusted HTML goes through limit_nesting first: one linear pass that hands the
// input back unchanged when no bound is reached. After a parse, flatten_deep keeps the tree
// within kTreeDepthLimit levels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "velmorant/sanitize/html_tree.hpp"

namespace velmorant::depth {

// Open elements the token filter lets the tree builder hold; start tags beyond are dropped.
inline constexpr std::size_t kOpenLimit = 511;
// Depth of the deepest element that may keep element children (the fragment root is depth 1).
inline constexpr std::size_t kTreeDepthLimit = 512;
// Formatting elements (b, i, font, a...) that may be active at once between two table cells;
// further formatting start tags are dropped. Each of them may be re-created after every block.
inline constexpr std::size_t kFormattingLimit = 32;
// Attributes kept per tag; the rest of the tag's attributes are cut off.
inline constexpr std::size_t kAttributeLimit = 256;
// Start tags passed to the tree builder per document; later ones are dropped (their text stays).
inline constexpr std::size_t kStartTagLimit = 100'000;
// Elements the tree builder may re-create for open formatting elements per document:
// kReconstructFloor plus one per kReconstructBytes bytes of input. When they run out, every
// active formatting element is closed and no further formatting start tag passes.
inline constexpr std::size_t kReconstructFloor = 16'384;
inline constexpr std::size_t kReconstructBytes = 8;

// The rebuilt HTML and the number of start tags dropped plus elements unwrapped.
struct Limited {
  std::string html;
  std::uint32_t count = 0;
};

// Returns `html` unchanged with count 0 when no bound is reached; otherwise the input rebuilt
// with the offending tags (or attributes) dropped, parsed as a div fragment, flattened below
// kTreeDepthLimit and serialised. Text is never dropped. Linear in the input.
[[nodiscard]] Limited limit_nesting(std::string_view html);
// True when no bound is reached: limit_nesting would hand `html` back unchanged with count 0.
// The same one pass, without the copy.
[[nodiscard]] bool within_limits(std::string_view html);

// Takes every element deeper than kTreeDepthLimit apart: an element at depth 513 keeps the text
// and comments of its whole subtree, in document order, as its only children. Returns the number
// of elements removed. Iterative.
std::uint32_t flatten_deep(html::Node& root);

// ---- Output guard -----------------------------------------------------------------------------
// No pipeline over untrusted HTML may write more than kOutputFactor times its input plus
// kOutputSlack bytes: legitimate markup grows by escaping and implied end tags, never by more.
// A caller that overflows falls back to the message's text.
inline constexpr std::size_t kOutputFactor = 8;
inline constexpr std::size_t kOutputSlack = 64 * 1024;

// The most bytes a pipeline may write for `input_bytes` of input (saturating).
[[nodiscard]] std::size_t output_limit(std::size_t input_bytes);
// True when `output_bytes` is beyond output_limit(input_bytes).
[[nodiscard]] bool output_overflows(std::size_t input_bytes, std::size_t output_bytes);

// ---- Token filter -----------------------------------------------------------------------------

enum class FilterMode : std::uint8_t {
  CountOnly,  // tokens are only observed
  Tree,       // passed tokens are collected for the tree builder (see NestingFilter::finish)
};

// What the tokenizer reads next, as the tree builder would tell it.
enum class TokenizerState : std::uint8_t { Data, Rcdata, Rawtext, ScriptData, Plaintext };

enum class TokenKind : std::uint8_t { StartTag, EndTag, Text, Comment, Doctype, EndOfFile };

// One token as the tokenizer read it. `source` is the exact input the token came from.
struct Token {
  TokenKind kind = TokenKind::Text;
  std::string_view source;
  std::string_view name;  // tags: the lower-case tag name
  bool self_closing = false;
  // Tags: for each attribute, the offset in `source` just past it.
  std::span<const std::size_t> attribute_ends;
};

// A model of the tree builder's stack of open elements and list of active formatting elements,
// kept from tokens alone, that decides which tags pass. One filter per tokenizer run.
//
// The tree builder we feed keeps HTML tags inside svg and math content as foreign elements (it
// does not break out of foreign content), so the filter applies no implied end tags, formatting
// rules or breakouts there either: every start tag in foreign content nests.
class NestingFilter {
 public:
  // `input_bytes` sizes the reconstruction budget (see kReconstructBytes).
  explicit NestingFilter(FilterMode mode, std::size_t input_bytes = 0);
  ~NestingFilter();
  NestingFilter(NestingFilter&&) noexcept;
  NestingFilter& operator=(NestingFilter&&) noexcept;

  // Takes one token and answers with the tokenizer's next state.
  TokenizerState take(const Token& token);
  // True when the adjusted current node is an svg or math element (not at an integration point).
  [[nodiscard]] bool foreign_context() const;
  // Tree mode: the markup passed on, for the tree builder to parse as a div fragment.
  // Count-only mode: empty.
  [[nodiscard]] std::string finish();

  // Start tags dropped in this run.
  [[nodiscard]] std::uint32_t dropped_total() const;
  // Attributes cut off tags that had more than kAttributeLimit.
  [[nodiscard]] std::uint64_t attributes_dropped() const;
  // The reconstruction budget ran out and the active formatting elements were closed.
  [[nodiscard]] bool formatting_closed() const;
  // Anything at all was dropped or added: the input must be rebuilt.
  [[nodiscard]] bool changed() const;

 private:
  struct State;
  // The state the thread's last filter left to be reused by its next one.
  static std::unique_ptr<State>& spare_state();
  std::unique_ptr<State> state_;
};

// Tokenizes `html` (a leading U+FEFF is skipped) and feeds every token to `filter`, switching
// states as it answers. Conservative: CDATA sections are read as bogus comments and script text
// ends at the first "</script", so no tag the tree builder could see escapes the filter.
void run_tokenizer(std::string_view html, NestingFilter& filter);

}  // namespace velmorant::depth
