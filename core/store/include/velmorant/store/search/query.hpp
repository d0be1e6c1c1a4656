// Beside a typed search read into its parts (`SearchQuery`, search_query.hpp), the chips that the
// interface shows for every part of the typed text that was recognised as something other than
// free text, and what a typed person was taken to mean.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmorant/store/search/search_query.hpp"

namespace velmorant {

namespace chip {
struct From {
  std::string text;
  friend bool operator==(const From&, const From&) = default;
};
struct To {
  std::string text;
  friend bool operator==(const To&, const To&) = default;
};
struct Subject {
  std::string text;
  friend bool operator==(const Subject&, const Subject&) = default;
};
struct HasAttachment {
  friend bool operator==(const HasAttachment&, const HasAttachment&) = default;
};
struct OfFileKind {
  FileKind kind = FileKind::pdf;
  friend bool operator==(const OfFileKind&, const OfFileKind&) = default;
};
struct Date {
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
  friend bool operator==(const Date&, const Date&) = default;
};
struct Folder {
  FolderRef folder;
  friend bool operator==(const Folder&, const Folder&) = default;
};
struct Unread {
  friend bool operator==(const Unread&, const Unread&) = default;
};
struct Read {
  friend bool operator==(const Read&, const Read&) = default;
};
struct Flagged {
  friend bool operator==(const Flagged&, const Flagged&) = default;
};
}  // namespace chip

// What a chip was read as; the alternatives' order is the interface's tag order.
using SearchChipValue = std::variant<chip::From, chip::To, chip::Subject, chip::HasAttachment, chip::OfFileKind,
                                     chip::Date, chip::Folder, chip::Unread, chip::Read, chip::Flagged>;

// One recognised part of the typed text. Offsets count code points; `start` is the chip's
// identity between two parses of the same text.
struct SearchChip {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  SearchChipValue value;
  friend bool operator==(const SearchChip&, const SearchChip&) = default;
};

enum class PeopleField : std::uint8_t { from, to, word };

// What a typed person text was taken to mean.
struct PeopleNote {
  std::string typed;
  PeopleField field = PeopleField::from;
  std::uint32_t count = 0;          // contacts matched in all
  std::vector<std::string> names;  // display names of the first five
  friend bool operator==(const PeopleNote&, const PeopleNote&) = default;
};

}  // namespace velmorant
