// A text tokenizer built from a tokenizer definition file (the JSON form model repositories ship
// beside their weights): its normaliser, pre-tokeniser and model (BPE, WordPiece or Unigram) turn
// a text into token ids. Added tokens are matched first; special tokens are never added around
// the text. Truncation and padding apply when the definition configures them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant::ai::embed {

class Tokenizer {
 public:
  // Builds the tokenizer from the definition's text; white space around the JSON value is
  // allowed, anything else is not. The error names what was wrong with the definition (an
  // unknown component, a missing field, a bad pattern).
  [[nodiscard]] static std::expected<Tokenizer, std::string> from_json(std::string_view definition);

  // The ids of the text. `enough` lets the caller stop early: once at least that many ids are
  // known the rest is not encoded (the ids returned are then a prefix of the full encoding, at
  // least `enough` long). Fails on text that is not UTF-8.
  [[nodiscard]] std::expected<std::vector<std::uint32_t>, std::string> encode(
      std::string_view text, std::size_t enough = std::numeric_limits<std::size_t>::max()) const;

  struct Impl;

 private:
  explicit Tokenizer(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace velmorant::ai::embed
