// The draft worker: not built yet; the task ends at once.
#include "velmorant/sync/engine/tasks.hpp"

namespace velmorant::engine {

Awaitable<void> draft_worker(WorkerRef worker) { co_return; }

}  // namespace velmorant::engine
