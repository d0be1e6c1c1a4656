// A typed search read into its parts: the free text terms, subject terms, people, folder,
// attachment and file-kind filters, date window, read and flag state. A plain value; the empty
// query is the default value. The parser fills it; the store's search and a provider's server
// search read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmorant/store/accounts/folders.hpp"
#include "velmorant/store/reads/search_dates.hpp"

namespace velmorant {

// One free or subject term: a word (matches words beginning with it), an exact phrase, or a text
// whose messages are left out. The text keeps the case typed.
struct SearchTerm {
  enum class Kind : std::uint8_t { Word, Phrase, Exclude };
  Kind kind = Kind::Word;
  std::string text;

  friend bool operator==(const SearchTerm&, const SearchTerm&) = default;
};

// The folder a search is limited to: by its role, or by a name as typed.
using FolderRef = std::variant<ContainerRole, std::string>;

enum class FileKind : std::uint8_t { pdf, document, spreadsheet, presentation, image, archive };

struct SearchQuery {
  std::optional<DateRange> dates;
  std::vector<SearchTerm> words;    // in the order typed
  std::vector<SearchTerm> subject;  // words and phrases only
  std::vector<std::string> from;
  std::vector<std::string> to;
  std::optional<FolderRef> folder;
  bool has_attachment = false;
  bool flagged = false;
  std::optional<bool> unread;  // true: unread only; false: read only
  std::optional<FileKind> file_kind;

  // The default value: nothing to search for.
  [[nodiscard]] bool is_empty() const;
  // Some word or subject term is not an exclusion.
  [[nodiscard]] bool has_text_terms() const;
  // The texts of the word terms, then the subject terms, exclusions left out, joined by single
  // spaces; none when no such term is left. What a search by meaning embeds.
  [[nodiscard]] std::optional<std::string> meaning_text() const;

  friend bool operator==(const SearchQuery&, const SearchQuery&) = default;
};

// The codes by which a server search names the filters it did not apply (or applied loosely).
namespace search_filter {
inline constexpr std::uint8_t kFileKind = 6;
inline constexpr std::uint8_t kDateRange = 7;
inline constexpr std::uint8_t kFolder = 8;
inline constexpr std::uint8_t kReadState = 9;
inline constexpr std::uint8_t kFlagged = 10;
}  // namespace search_filter

}  // namespace velmorant
