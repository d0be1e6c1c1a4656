// Starting llama.cpp once per process (private to the local runtimes).
#pragma once

#include <string_view>
#include <vector>

#ifdef VELMORANT_HAVE_LLAMA
#include <llama.h>
#endif

namespace velmorant::ai::llama {

// Routes llama.cpp's log through ours, loads the CPU backend variant that suits this processor
// from the build's library folder and initialises the backend; runs once, later calls return at
// once. Only in builds that have llama.cpp.
void ensure_backend();

#ifdef VELMORANT_HAVE_LLAMA
// The tokens of a text; `special` adds the model's start and end tokens and reads special-token
// markers in the text. Empty with ok false when the model cannot tokenise it.
[[nodiscard]] bool tokenize(const llama_vocab* vocab, std::string_view text, bool special,
                            std::vector<llama_token>& out);
#endif

}  // namespace velmorant::ai::llama
