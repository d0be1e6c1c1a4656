// Testing one contact against typed words the way the contact index's prefix match does: each
// word is a phrase of the tokens the index's own tokenizer gives it, the last token a prefix, and
// a contact matches when every phrase occurs, in order, in its name or in its address. Used to
// read an account's contacts in ranking order and stop at the first matches.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/text/ascii.hpp"

namespace velmorant::contacts {

// The white-space-separated words of typed text, as the full-text expression quotes them.
[[nodiscard]] std::vector<std::string_view> typed_words(std::string_view typed);

// `text` with ASCII capitals in lower case, as SQLite's lower() and NOCASE compare it.
using velmorant::ascii_lower;

class PrefixMatcher {
 public:
  // Nothing when a word gives no token (such a phrase is left to the index itself).
  [[nodiscard]] static Result<std::optional<PrefixMatcher>> make(db::Connection& conn, std::string_view typed);

  [[nodiscard]] Result<bool> matches(const std::optional<std::string>& name, std::string_view email);
  // False only when the contact cannot match (a quick look, no tokenizer); `matches` decides.
  [[nodiscard]] bool may_match(std::string_view name, std::string_view email) const;

  PrefixMatcher(PrefixMatcher&&) noexcept;
  PrefixMatcher& operator=(PrefixMatcher&&) noexcept;
  ~PrefixMatcher();

 private:
  struct Tokenizer;
  // One position of a tokenised text: the token and any at the same position.
  using Position = std::vector<std::string>;
  using Phrase = std::vector<std::vector<std::string>>;  // per term, its alternatives

  PrefixMatcher() = default;
  Result<std::vector<Position>> tokenize(std::string_view text, int flags);
  bool phrase_in(const Phrase& phrase, const std::vector<Position>& column) const;
  // For ASCII name and address: false when some phrase cannot occur in either.
  bool may_match_ascii(std::string_view name, std::string_view email) const;

  Tokenizer* tokenizer_ = nullptr;
  std::vector<Phrase> phrases_;
  // Per phrase, the forms of its first term that are ASCII (only those can begin an ASCII token).
  std::vector<std::vector<std::string>> ascii_firsts_;
};

}  // namespace velmorant::contacts
