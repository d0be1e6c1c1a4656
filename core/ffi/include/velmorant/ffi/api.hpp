// Free functions of the exported interface that need no core object.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/ai/embed/embedding_input.hpp"
#include "velmorant/core/commands/catalogue.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/sync/observers.hpp"

namespace velmorant {

// What this build of the core is.
struct CoreInfo {
  std::string version;
  std::string sqlite_version;
  bool fts5 = false;
  std::string target;
  std::string profile;
  friend bool operator==(const CoreInfo&, const CoreInfo&) = default;
};

namespace api {

// The display page of `html` with the sanitiser's counts. Never fails.
[[nodiscard]] SanitizedHtml sanitize_html(std::string_view html, bool allow_remote_images);

[[nodiscard]] Result<CoreInfo> core_info();

// The embedding network's input for `texts` from the tokenizer file `tokenizer` and the token table
// `table`; `model` is carried through as the tensors' model path.
[[nodiscard]] std::expected<ai::embed::EmbeddingTensors, AiError> ai_embedding_tensors(
    const std::string& tokenizer, const std::string& table, const std::string& model,
    const std::vector<std::string>& texts, WorkPriority priority, bool query);

// The command catalogue with every provider kind's alias words, in registry order, after the
// `addAccount` entry's own aliases.
[[nodiscard]] std::vector<CommandInfo> commands();

}  // namespace api
}  // namespace velmorant
