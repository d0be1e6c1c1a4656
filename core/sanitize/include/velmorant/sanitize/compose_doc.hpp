// The compose document: the rich-text body of a draft or a signature, as plain values.
// Declared once here, at the bottom of the library, so that the renderer, the pre-send checks,
// the stored-document reader and the core all share one definition.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmorant {

enum class FontChoice : std::uint8_t { sans, serif, mono };
enum class SizeStep : std::uint8_t { small, large, heading };
enum class TextColor : std::uint8_t { red, orange, green, teal, blue, purple };
enum class TextDirection : std::uint8_t { ltr, rtl };

// The face each `FontChoice` names, in case order.
inline constexpr std::array<std::string_view, 3> kFontFamilies = {"Arial", "Times New Roman", "Courier New"};
// The colour each `TextColor` is drawn in, in case order.
inline constexpr std::array<std::string_view, 6> kTextColorHex = {"#DA392E", "#B75D20", "#228743",
                                                                  "#178380", "#2576D3", "#974EEB"};

// What a text block is. `level` is the list nesting level of `bullet` and `number` (0 is the
// outermost list) and is 0 for the other kinds.
struct BlockKind {
  enum class Tag : std::uint8_t { paragraph, bullet, number, quote };

  Tag tag = Tag::paragraph;
  std::uint8_t level = 0;

  static constexpr BlockKind paragraph() { return {Tag::paragraph, 0}; }
  static constexpr BlockKind bullet(std::uint8_t level) { return {Tag::bullet, level}; }
  static constexpr BlockKind number(std::uint8_t level) { return {Tag::number, level}; }
  static constexpr BlockKind quote() { return {Tag::quote, 0}; }

  bool is_list() const { return tag == Tag::bullet || tag == Tag::number; }
  friend bool operator==(const BlockKind&, const BlockKind&) = default;
};

// One stretch of text in one style; absent font, size and colour mean the default.
struct TextRun {
  std::string text{};
  bool bold = false;
  bool italic = false;
  bool underline = false;
  std::optional<std::string> link{};
  std::optional<FontChoice> font{};
  std::optional<SizeStep> size{};
  std::optional<TextColor> color{};

  friend bool operator==(const TextRun&, const TextRun&) = default;
};

struct TextBlock {
  BlockKind kind{};
  std::optional<TextDirection> dir{};
  std::vector<TextRun> spans{};

  // The texts of the runs joined in order with no separator.
  std::string plain_text() const;

  friend bool operator==(const TextBlock&, const TextBlock&) = default;
};

struct TableCell {
  std::vector<TextBlock> blocks{};
  std::uint8_t col_span = 1;
  std::uint8_t row_span = 1;

  friend bool operator==(const TableCell&, const TableCell&) = default;
};

struct TableRow {
  std::vector<TableCell> cells{};

  friend bool operator==(const TableRow&, const TableRow&) = default;
};

struct TableBlock {
  std::optional<TextDirection> dir{};
  std::uint8_t header_rows = 0;
  std::vector<TableRow> rows{};

  friend bool operator==(const TableBlock&, const TableBlock&) = default;
};

// A top-level block: a text block or a table.
using DocBlock = std::variant<TextBlock, TableBlock>;

struct ComposeDoc {
  std::vector<DocBlock> blocks{};

  // True when every block is a text block whose runs are all empty after trimming white space;
  // a document without blocks is blank, any table makes it not blank.
  bool is_blank() const;

  friend bool operator==(const ComposeDoc&, const ComposeDoc&) = default;
};

}  // namespace velmorant
