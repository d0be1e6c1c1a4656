#include "velmorant/store/content/contact_match.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <utility>

#include "velmorant/store/foundation/connection_setup.hpp"

namespace velmorant::contacts {
namespace {

// The contact index's tokenizer and its arguments, as the schema declares them
// (tokenize='vl_norm remove_diacritics 2').
constexpr const char* kTokenizer = "vl_norm";
constexpr std::array<const char*, 2> kTokenizerArgs{"remove_diacritics", "2"};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

struct Collect {
  std::vector<std::vector<std::string>>* positions = nullptr;
};

int collect_token(void* context, int flags, const char* token, int length, int, int) {
  auto* positions = static_cast<Collect*>(context)->positions;
  std::string text = length > 0 && token != nullptr ? std::string(token, static_cast<std::size_t>(length)) : std::string();
  if ((flags & FTS5_TOKEN_COLOCATED) != 0 && !positions->empty()) {
    positions->back().push_back(std::move(text));
  } else {
    positions->push_back({std::move(text)});
  }
  return SQLITE_OK;
}

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether a token of ASCII `text` begins with `want` (lower case): folding leaves ASCII as it is,
// and the tokenizer makes a token of each run of letters and digits, in lower case.
bool some_token_starts_with(std::string_view text, std::string_view want) {
  if (want.empty() || want.size() > text.size()) return false;
  for (std::size_t at = 0; at + want.size() <= text.size(); ++at) {
    if (!is_ascii_alnum(text[at]) || (at > 0 && is_ascii_alnum(text[at - 1]))) continue;
    std::size_t k = 0;
    while (k < want.size() && ascii_lower(text[at + k]) == want[k]) ++k;
    if (k == want.size()) return true;
  }
  return false;
}

}  // namespace


std::vector<std::string_view> typed_words(std::string_view typed) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < typed.size()) {
    while (i < typed.size() && is_space(typed[i])) ++i;
    if (i >= typed.size()) break;
    const std::size_t start = i;
    while (i < typed.size() && !is_space(typed[i])) ++i;
    out.push_back(typed.substr(start, i - start));
  }
  return out;
}

struct PrefixMatcher::Tokenizer {
  fts5_tokenizer functions{};
  Fts5Tokenizer* instance = nullptr;

  ~Tokenizer() {
    if (instance != nullptr && functions.xDelete != nullptr) functions.xDelete(instance);
  }
};

PrefixMatcher::PrefixMatcher(PrefixMatcher&& other) noexcept
    : tokenizer_(std::exchange(other.tokenizer_, nullptr)),
      phrases_(std::move(other.phrases_)),
      ascii_firsts_(std::move(other.ascii_firsts_)) {}

PrefixMatcher& PrefixMatcher::operator=(PrefixMatcher&& other) noexcept {
  if (this != &other) {
    delete tokenizer_;
    tokenizer_ = std::exchange(other.tokenizer_, nullptr);
    phrases_ = std::move(other.phrases_);
    ascii_firsts_ = std::move(other.ascii_firsts_);
  }
  return *this;
}

PrefixMatcher::~PrefixMatcher() { delete tokenizer_; }

Result<std::optional<PrefixMatcher>> PrefixMatcher::make(db::Connection& conn, std::string_view typed) {
  auto api = fts::fts5_interface(conn);
  if (!api) return std::unexpected(api.error());
  PrefixMatcher out;
  out.tokenizer_ = new Tokenizer;
  void* user_data = nullptr;
  if ((*api)->xFindTokenizer(*api, kTokenizer, &user_data, &out.tokenizer_->functions) != SQLITE_OK ||
      out.tokenizer_->functions.xCreate == nullptr || out.tokenizer_->functions.xTokenize == nullptr) {
    return store_error("contact suggestions: the tokenizer vl_norm is not registered");
  }
  std::array<const char*, kTokenizerArgs.size()> args = kTokenizerArgs;
  if (const int rc = out.tokenizer_->functions.xCreate(user_data, args.data(), static_cast<int>(args.size()),
                                                       &out.tokenizer_->instance);
      rc != SQLITE_OK) {
    return std::unexpected(db::store_error_from_code(rc));
  }
  for (std::string_view word : typed_words(typed)) {
    auto positions = out.tokenize(word, FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX);
    if (!positions) return std::unexpected(positions.error());
    if (positions->empty()) return std::optional<PrefixMatcher>{};
    out.phrases_.push_back(std::move(*positions));
  }
  if (out.phrases_.empty()) return std::optional<PrefixMatcher>{};
  for (const Phrase& phrase : out.phrases_) {
    std::vector<std::string> firsts;
    for (const std::string& alternative : phrase.front())
      if (is_ascii(alternative)) firsts.push_back(alternative);
    out.ascii_firsts_.push_back(std::move(firsts));
  }
  return std::optional<PrefixMatcher>{std::move(out)};
}

Result<std::vector<PrefixMatcher::Position>> PrefixMatcher::tokenize(std::string_view text, int flags) {
  std::vector<Position> positions;
  Collect collect{&positions};
  const int rc = tokenizer_->functions.xTokenize(tokenizer_->instance, &collect, flags, text.data(),
                                                 static_cast<int>(text.size()), collect_token);
  if (rc != SQLITE_OK) return std::unexpected(db::store_error_from_code(rc));
  return positions;
}

bool PrefixMatcher::phrase_in(const Phrase& phrase, const std::vector<Position>& column) const {
  if (column.size() < phrase.size()) return false;
  const auto term_at = [&](std::size_t k, const Position& here) {
    const bool prefix = k + 1 == phrase.size();
    for (const std::string& want : phrase[k]) {
      for (const std::string& token : here) {
        if (prefix ? token.starts_with(want) : token == want) return true;
      }
    }
    return false;
  };
  for (std::size_t p = 0; p + phrase.size() <= column.size(); ++p) {
    bool all = true;
    for (std::size_t k = 0; k < phrase.size() && all; ++k) all = term_at(k, column[p + k]);
    if (all) return true;
  }
  return false;
}

bool PrefixMatcher::may_match_ascii(std::string_view name, std::string_view email) const {
  for (const std::vector<std::string>& firsts : ascii_firsts_) {
    const bool here = std::any_of(firsts.begin(), firsts.end(), [&](const std::string& want) {
      return some_token_starts_with(name, want) || some_token_starts_with(email, want);
    });
    if (!here) return false;
  }
  return true;
}

bool PrefixMatcher::may_match(std::string_view name, std::string_view email) const {
  // In ASCII text a phrase can only match where a token begins with one of its first term's
  // forms, which is found without the tokenizer.
  return !is_ascii(name) || !is_ascii(email) || may_match_ascii(name, email);
}

Result<bool> PrefixMatcher::matches(const std::optional<std::string>& name, std::string_view email) {
  if (!may_match(name ? std::string_view(*name) : std::string_view(), email)) return false;
  std::vector<Position> name_tokens;
  if (name) {
    auto t = tokenize(*name, FTS5_TOKENIZE_DOCUMENT);
    if (!t) return std::unexpected(t.error());
    name_tokens = std::move(*t);
  }
  auto email_tokens = tokenize(email, FTS5_TOKENIZE_DOCUMENT);
  if (!email_tokens) return std::unexpected(email_tokens.error());
  for (const Phrase& phrase : phrases_) {
    if (!phrase_in(phrase, name_tokens) && !phrase_in(phrase, *email_tokens)) return false;
  }
  return true;
}

}  // namespace velmorant::contacts
