// The body fetcher: not built yet; the task ends at once.
#include "velmorant/sync/engine/tasks.hpp"

namespace velmorant::engine {

Awaitable<void> body_fetcher(WorkerRef worker) { co_return; }

}  // namespace velmorant::engine

#include "velmorant/sync/engine/feeds.hpp"

namespace velmorant::engine {

// Not built yet: fetches nothing.
Awaitable<EngineStatus> fetch_and_store_bodies(WorkerRef worker, std::vector<std::pair<std::int64_t, std::string>> pairs,
                                               RequestClass cls) {
  co_return EngineStatus{};
}

}  // namespace velmorant::engine
