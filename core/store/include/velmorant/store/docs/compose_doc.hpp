// The compose document: the rich-text body of a draft or a signature, kept as JSON in
// `draft.doc_json`, `draft.signature_json` and `account.signature_json`.
//
// Written form (compact): {"blocks":[...]} where each block is
// {"block":"text","kind":{"kind":"paragraph"},"dir":"rtl","spans":[{"text":"Hi","bold":true}]} or
// {"block":"table","header_rows":1,"rows":[{"cells":[{"blocks":[<text block without "block">],"col_span":2}]}]}.
// Optional members are left out when absent (style flags when false, spans of 1).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmorant/store/error.hpp"

namespace velmorant {

enum class FontChoice : std::uint8_t { Sans, Serif, Mono };
enum class SizeStep : std::uint8_t { Small, Large, Heading };
enum class TextColor : std::uint8_t { Red, Orange, Green, Teal, Blue, Purple };
enum class TextDirection : std::uint8_t { Ltr, Rtl };

// What a text block is: a paragraph, a bulleted or numbered list item at `level`, or a quote.
struct BlockKind {
  enum class Type : std::uint8_t { Paragraph, Bullet, Number, Quote };
  Type type = Type::Paragraph;
  std::uint8_t level = 0;  // list items only; 0 otherwise

  static BlockKind paragraph() { return {Type::Paragraph, 0}; }
  static BlockKind bullet(std::uint8_t level) { return {Type::Bullet, level}; }
  static BlockKind number(std::uint8_t level) { return {Type::Number, level}; }
  static BlockKind quote() { return {Type::Quote, 0}; }

  friend bool operator==(const BlockKind&, const BlockKind&) = default;
};

struct TextRun {
  std::string text{};
  bool bold = false;
  bool italic = false;
  bool underline = false;
  std::optional<std::string> link = std::nullopt;
  std::optional<FontChoice> font = std::nullopt;
  std::optional<SizeStep> size = std::nullopt;
  std::optional<TextColor> color = std::nullopt;
  friend bool operator==(const TextRun&, const TextRun&) = default;
};

struct TextBlock {
  BlockKind kind;
  std::optional<TextDirection> dir = std::nullopt;
  std::vector<TextRun> spans{};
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
  std::optional<TextDirection> dir = std::nullopt;
  std::uint8_t header_rows = 0;
  std::vector<TableRow> rows{};
  friend bool operator==(const TableBlock&, const TableBlock&) = default;
};

using DocBlock = std::variant<TextBlock, TableBlock>;

struct ComposeDoc {
  std::vector<DocBlock> blocks{};
  friend bool operator==(const ComposeDoc&, const ComposeDoc&) = default;
};

namespace json {

// The document's JSON text; the empty document is {"blocks":[]}. Cannot fail.
std::string compose_doc_to_json(const ComposeDoc& doc);
// Reads a compose document; a failure is CoreError::Store "bad draft json: {}" around the
// reading error's text.
[[nodiscard]] Result<ComposeDoc> parse_compose_doc(std::string_view text);

}  // namespace json
}  // namespace velmorant
