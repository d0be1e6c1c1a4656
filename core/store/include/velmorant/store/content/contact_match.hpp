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

namespace velmorant::contacts {

// The white-space-separated words of typed text, as the full-text expression quotes them.
[[nodiscard]] std::vector<std::string_view> typed_words(std::string_view typed);

class PrefixMatcher {
 public:
  // Nothing when a word gives no token (such a phrase is left to the index itself).
  [[nodiscard]] static Result<std::optional<PrefixMatcher>> make(db::Connection& conn, std::string_view typed);

  [[nodiscard]] Result<bool> matches(const std::optional<std::string>& name, std::string_view email);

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

  Tokenizer* tokenizer_ = nullptr;
  std::vector<Phrase> phrases_;
};

}  // namespace velmorant::contacts
