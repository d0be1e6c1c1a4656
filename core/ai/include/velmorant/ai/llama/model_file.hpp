// A model file the user gives (chosen in the settings or dropped into the models folder), checked
// before anything uses it: a GGUF file, complete, of an architecture this build of llama.cpp
// loads; a language model with a chat template llama.cpp can apply (every prompt is a chat); an
// embedding model as wide as the store's vectors.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant::ai::llama {

enum class ModelRole { generation, embedding };

struct ModelFileFacts {
  std::string architecture;  // general.architecture
  long long width = 0;       // <architecture>.embedding_length
  bool pooled = false;       // declares a pooling type: an embedding model
  std::uint64_t size = 0;    // bytes
};

// The file's facts, or what is wrong with it as one sentence naming the file ("“x.gguf” is not a
// GGUF model file."). Reads the header and the vocabulary, never the weights. `fallback_template`
// is the chat template name the runtime uses for a language model whose file carries none.
[[nodiscard]] std::expected<ModelFileFacts, std::string> check_model_file(const std::filesystem::path& path,
                                                                          ModelRole role,
                                                                          std::string_view fallback_template = {});

// What stands for the file in an embedding model's key: its name and size (a chosen file has no
// pinned digest).
[[nodiscard]] std::string file_fingerprint(const std::filesystem::path& path, std::uint64_t size);

// The GGUF files directly in `folder`, by name; none when it cannot be read.
[[nodiscard]] std::vector<std::filesystem::path> model_files_in(const std::filesystem::path& folder);

}  // namespace velmorant::ai::llama
