// Starting llama.cpp once per process (private to the local runtimes).
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "velmorant/ai/ai_error.hpp"

#ifdef VELMORANT_HAVE_LLAMA
#include <llama.h>
#endif

namespace velmorant::ai::llama {

// Loads llama.cpp (llama/library.hpp), routes its log through ours, loads the CPU backend variant
// that suits this processor from the build's library folder and initialises the backend; runs
// once, later calls return at once. Fails when the library cannot be loaded. Only in builds that
// have llama.cpp.
[[nodiscard]] AiResult<void> ensure_backend();

#ifdef VELMORANT_HAVE_LLAMA
// The tokens of a text; `special` adds the model's start and end tokens and reads special-token
// markers in the text. Empty with ok false when the model cannot tokenise it.
[[nodiscard]] bool tokenize(const llama_vocab* vocab, std::string_view text, bool special,
                            std::vector<llama_token>& out);

// A model file loaded on the CPU with one context; `release` frees both.
struct LoadedModel {
  llama_model* model = nullptr;
  llama_context* ctx = nullptr;

  LoadedModel() = default;
  LoadedModel(const LoadedModel&) = delete;
  LoadedModel& operator=(const LoadedModel&) = delete;
  ~LoadedModel() { release(); }

  // Loads the file (nothing when loaded already), lets `check` refuse the model, then makes the
  // context of `params` with the compute threads the model's size calls for.
  AiResult<void> load(const std::filesystem::path& path, llama_context_params params,
                      const std::function<AiResult<void>(llama_model*)>& check = {});
  void release();
};
#endif

}  // namespace velmorant::ai::llama
