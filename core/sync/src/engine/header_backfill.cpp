// The header backfill: not built yet; the task ends at once.
#include "velmorant/sync/engine/tasks.hpp"

namespace velmorant::engine {

Awaitable<void> header_backfill_task(WorkerRef worker) { co_return; }

}  // namespace velmorant::engine
