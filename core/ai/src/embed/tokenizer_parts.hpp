// The pieces a tokenizer definition is made of (private to the tokenizer): normalisers that
// rewrite the text, pre-tokenisers that cut it into words, and the models that turn a word into
// ids. Each is built from its JSON object; an unknown type or a malformed field is an error text.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct pcre2_real_code_8;

namespace velmorant::ai::embed::tok {

using Json = nlohmann::json;
using Error = std::string;

// A compiled pattern: a regular expression (PCRE2, UTF and Unicode properties) or a literal text.
class Pattern {
 public:
  [[nodiscard]] static std::expected<Pattern, Error> regex(const std::string& source);
  [[nodiscard]] static Pattern literal(std::string text);
  // The pattern of a definition's {"String": …} or {"Regex": …} object.
  [[nodiscard]] static std::expected<Pattern, Error> from_json(const Json& j);

  // Start and end byte offsets of every non-overlapping match, in order. An empty match advances
  // by one character and is not reported.
  [[nodiscard]] std::vector<std::pair<size_t, size_t>> find_all(std::string_view text) const;

 private:
  std::shared_ptr<pcre2_real_code_8> code_;
  std::string literal_;
};

class Normalizer {
 public:
  virtual ~Normalizer() = default;
  virtual void apply(std::string& text) const = 0;
};

// A word as the pre-tokenisers pass it on; `first` is set on the word that starts the text
// segment (for the "first" prepend scheme).
struct Word {
  std::string text;
  bool first = false;
};

class PreTokenizer {
 public:
  virtual ~PreTokenizer() = default;
  virtual void apply(std::vector<Word>& words) const = 0;
};

class Model {
 public:
  virtual ~Model() = default;
  // Appends the ids of one word.
  virtual void encode(std::string_view word, std::vector<uint32_t>& out) const = 0;
  // The id of a token text, when the vocabulary has it (added tokens refer to these).
  [[nodiscard]] virtual std::expected<uint32_t, Error> id_of(std::string_view token) const = 0;
};

[[nodiscard]] std::expected<std::unique_ptr<Normalizer>, Error> make_normalizer(const Json& j);
// The "Precompiled" normaliser's character map (precompiled_charsmap.cpp).
[[nodiscard]] std::expected<std::unique_ptr<Normalizer>, Error> make_precompiled(const Json& j);
[[nodiscard]] std::expected<std::unique_ptr<PreTokenizer>, Error> make_pre_tokenizer(const Json& j);
[[nodiscard]] std::expected<std::unique_ptr<Model>, Error> make_model(const Json& j);

// UTF-8 helpers shared by the pieces.
[[nodiscard]] bool valid_utf8(std::string_view text);
// Byte length of the character starting at `i` (text already known to be valid UTF-8).
[[nodiscard]] size_t char_len(std::string_view text, size_t i);

}  // namespace velmorant::ai::embed::tok
