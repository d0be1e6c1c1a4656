// The core object's two reads about on-device intelligence: the AI reach of a message's account
// and how far the index by meaning has come.
#include "velmorant/ffi/core.hpp"
#include "velmorant/store/ai/embedding_reads.hpp"

namespace velmorant {

Result<AiReach> Core::ai_reach(std::int64_t message_id) {
  auto opened = store();
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto online = read::ai_reach_of_message(**opened, message_id);
  if (!online) return std::unexpected(std::move(online.error()));
  return *online ? AiReach::Online : AiReach::LocalOnly;
}

Result<SearchIndexProgress> Core::search_index_progress() {
  auto opened = store();
  if (!opened) return std::unexpected(std::move(opened.error()));
  return read::search_index_progress(**opened);
}

}  // namespace velmorant
