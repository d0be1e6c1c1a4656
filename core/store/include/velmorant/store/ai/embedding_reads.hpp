// Small reads of the on-device side: how far the search index by meaning has come, the active
// embedding model, a message's stored summary and whether its account allows online models.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"

namespace velmorant {

struct Store;

struct SearchIndexProgress {
  std::uint64_t indexed = 0;  // vectors of the active model
  std::uint64_t total = 0;    // indexed plus the embeddings still queued
  friend bool operator==(const SearchIndexProgress&, const SearchIndexProgress&) = default;
};

// What an embedding is computed from: the subject and the body prepared for the models.
struct EmbeddingInput {
  std::optional<std::string> subject;
  std::string text;
  friend bool operator==(const EmbeddingInput&, const EmbeddingInput&) = default;
};

// A message's subject and stored body, when its body is complete (text and HTML).
struct EmbeddingText {
  std::optional<std::string> subject;
  std::optional<std::string> body;
};

struct StoredSummary {
  std::optional<std::string> text;  // absent once the summary was reported
  std::optional<std::string> lang;
  friend bool operator==(const StoredSummary&, const StoredSummary&) = default;
};

namespace queries {
[[nodiscard]] Result<std::uint64_t> vector_count(db::Connection& conn, std::int64_t model_id);
[[nodiscard]] Result<std::optional<std::int64_t>> active_embedding_model(db::Connection& conn);
// Embedding tasks still queued (lane 5).
[[nodiscard]] Result<std::uint64_t> ai_work_lane_count(db::Connection& conn);
// The `ai_reach` text of the message's account; nothing when the message does not exist.
[[nodiscard]] Result<std::optional<std::string>> account_ai_reach(db::Connection& conn, std::int64_t message_id);
// Nothing when the message does not exist or its body is not complete.
[[nodiscard]] Result<std::optional<EmbeddingText>> embedding_text(db::Connection& conn, std::int64_t message_id);
}  // namespace queries

namespace read {
[[nodiscard]] Result<std::uint64_t> vector_count(Store& store, std::int64_t model_id);
[[nodiscard]] Result<std::optional<std::int64_t>> active_embedding_model(Store& store);
// (vectors of the active model, those plus the queued embeddings); (0, queued) without a model.
[[nodiscard]] Result<SearchIndexProgress> search_index_progress(Store& store);
// True exactly when the message's own account allows online models ("online"); NotFound for an
// unknown message.
[[nodiscard]] Result<bool> ai_reach_of_message(Store& store, std::int64_t message_id);
// The message's summary; nothing when it has none.
[[nodiscard]] Result<std::optional<StoredSummary>> message_summary(Store& store, std::int64_t message_id);
// The subject and the prepared body; the body is prepared after the reader is given back.
[[nodiscard]] Result<std::optional<EmbeddingInput>> embedding_input(Store& store, std::int64_t message_id);
}  // namespace read

}  // namespace velmorant
