// The count-only tokenizer behind run_tokenizer, with any token sink and starting state; used by
// the nesting filter and by the tokenizer conformance tests.
#pragma once

#include <functional>
#include <string_view>

#include "velmorant/sanitize/depth.hpp"

namespace velmorant::depth::detail {

using TokenSink = std::function<TokenizerState(const Token&)>;

// Tokenizes `html` from `state` (for raw text, `end_tag_name` is the element whose end tag closes
// it) and passes every token to `sink`, switching to the state it answers.
void tokenize(std::string_view html, const TokenSink& sink, TokenizerState state,
              std::string_view end_tag_name);

}  // namespace velmorant::depth::detail
