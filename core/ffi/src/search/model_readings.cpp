// The readings the on-device models add to a search session: the language model's reading of the
// typed text, and the search by meaning with the embedding of the query's words. The model call
// is the only wait; what follows it (adopting the reading, the store search) runs in the poll that
// finds the answer.
#include <utility>

#include "velmorant/ai/search_read.hpp"
#include "velmorant/ffi/search/search_session.hpp"
#include "velmorant/store/search/run.hpp"

namespace velmorant {

Operation<Result<SearchReading>> read_with_model(std::shared_ptr<SearchSession> session,
                                                 std::shared_ptr<ModelRuntime> runtime) {
  const SearchSession::Snapshot start = session->snapshot();
  auto reading = search_read::read(*runtime, start.text, session->now_ms(), start.utc_offset_minutes,
                                   start.disabled_dates);
  // The runtime goes with the operation: the reader's call holds it only by reference.
  return std::move(reading).then(
      [session = std::move(session), runtime = std::move(runtime),
       generation = start.generation](search_read::SearchReadResult read) -> Result<SearchReading> {
        if (!read) {
          if (read.error().kind == SearchReadError::Kind::NotConfigured) {
            return std::unexpected(CoreError::not_configured(read.error().text));
          }
          return std::unexpected(CoreError::invalid_argument(read.error().display()));
        }
        return session->adopt_model_reading(generation, *read);
      });
}

Operation<Result<SearchReading>> search_by_meaning(std::shared_ptr<SearchSession> session,
                                                   std::shared_ptr<EmbeddingRuntime> runtime) {
  SearchSession::Snapshot start = session->snapshot();
  if (!wants_meaning(start.query)) {
    return Result<SearchReading>(
        std::unexpected(CoreError::invalid_argument("the query has no words to match by meaning")));
  }
  EmbedRequest request;
  request.texts.push_back(*start.query.meaning_text());
  request.query = true;
  request.priority = WorkPriority::Utility;
  auto embedded = runtime->embed(request);
  return std::move(embedded).then(
      [session = std::move(session), runtime = std::move(runtime),
       start = std::move(start)](AiResult<std::vector<std::vector<float>>> vectors) -> Result<SearchReading> {
        if (!vectors) {
          if (vectors.error().kind == AiError::Kind::NotConfigured) {
            return std::unexpected(CoreError::not_configured(vectors.error().text));
          }
          return std::unexpected(CoreError::store(vectors.error().display()));
        }
        std::optional<std::vector<float>> vector;
        if (!vectors->empty() && !vectors->front().empty()) vector = std::move(vectors->front());
        auto run = read::search_messages(*session->store().readers, session->account(), start.query, vector,
                                         kRelatedSimilarity, kWantRelated, start.related_ids);
        if (!run) return std::unexpected(std::move(run.error()));
        return session->current_reading(start.generation, start.query, start.chips, *run);
      });
}

}  // namespace velmorant
