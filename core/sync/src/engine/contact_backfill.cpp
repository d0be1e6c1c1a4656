// The contact and preview backfills: not built yet; both tasks end at once.
#include "velmorant/sync/engine/tasks.hpp"

namespace velmorant::engine {

Awaitable<void> contact_backfill(WorkerRef worker) { co_return; }
Awaitable<void> preview_backfill(WorkerRef worker) { co_return; }

}  // namespace velmorant::engine
