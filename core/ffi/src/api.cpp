#include "velmorant/ffi/api.hpp"

#include <algorithm>

#include "velmorant/sanitize/sanitizer.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/sync/engine/bodies.hpp"
#include "velmorant/sync/registry.hpp"

#ifndef VELMORANT_TARGET
#define VELMORANT_TARGET "unknown-linux-gnu"
#endif

namespace velmorant::api {

SanitizedHtml sanitize_html(std::string_view html, bool allow_remote_images) {
  const auto body = html::sanitize_for_display(html, html::SanitizeOptions{allow_remote_images});
  return lib::display_document(body, allow_remote_images, false);
}

Result<CoreInfo> core_info() {
  auto facts = store::diagnostics();
  if (!facts) return std::unexpected(std::move(facts.error()));
  CoreInfo info;
  info.version = "0.1.0";
  info.sqlite_version = std::move(facts->sqlite_version);
  info.fts5 = std::ranges::find(facts->compile_options, "ENABLE_FTS5") != facts->compile_options.end();
  info.target = VELMORANT_TARGET;
#ifdef NDEBUG
  info.profile = "release";
#else
  info.profile = "debug";
#endif
  return info;
}

std::expected<ai::embed::EmbeddingTensors, AiError> ai_embedding_tensors(const std::string& tokenizer,
                                                                         const std::string& table,
                                                                         const std::string& model,
                                                                         const std::vector<std::string>& texts,
                                                                         WorkPriority priority, bool query) {
  auto loaded = ai::embed::load_embedding_input_model(tokenizer, table);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return ai::embed::embedding_tensors(**loaded, texts, query, priority, model);
}

std::vector<CommandInfo> commands() {
  return commands::with_account_aliases(commands::catalogue(), lib::provider_aliases());
}

}  // namespace velmorant::api
