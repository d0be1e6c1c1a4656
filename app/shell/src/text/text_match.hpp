// Matching typed text against titles, names and paths the way the palette and its pickers rank
// them: by characters (grapheme clusters) of lower-cased texts, without further folding.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmorant::shell {

// Typed text, trimmed of spaces and tabs at both ends (line breaks stay) and lower-cased.
class MatchQuery {
 public:
  explicit MatchQuery(std::string_view typed);
  [[nodiscard]] bool empty() const { return text_.empty(); }
  [[nodiscard]] const std::string& text() const { return text_; }
  // Offsets of its characters, and its length at the end.
  [[nodiscard]] const std::vector<std::size_t>& bounds() const { return bounds_; }
  // Every character is one byte.
  [[nodiscard]] bool bytewise() const { return bounds_.size() == text_.size() + 1; }

 private:
  std::string text_;
  std::vector<std::size_t> bounds_;
};

// A text prepared for matching: lower-cased, with the offsets of its characters and of its words
// (maximal runs of letters and numbers).
class MatchText {
 public:
  explicit MatchText(std::string_view text);

  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] std::size_t characterCount() const { return bounds_.size() - 1; }
  [[nodiscard]] bool startsWith(const MatchQuery& query) const;
  [[nodiscard]] bool wordStartsWith(const MatchQuery& query) const;
  [[nodiscard]] bool contains(const MatchQuery& query) const;
  // The query's characters occur in the text in the same order, not necessarily adjacent.
  [[nodiscard]] bool containsInOrder(const MatchQuery& query) const;
  [[nodiscard]] bool equals(const MatchQuery& query) const { return text_ == query.text(); }

 private:
  [[nodiscard]] bool bytewise() const { return bounds_.size() == text_.size() + 1; }
  [[nodiscard]] bool isBound(std::size_t offset) const;
  [[nodiscard]] bool matchesAt(std::size_t offset, const MatchQuery& query) const;

  std::string text_;
  std::vector<std::size_t> bounds_;
  std::vector<std::size_t> wordStarts_;
};

}  // namespace velmorant::shell
