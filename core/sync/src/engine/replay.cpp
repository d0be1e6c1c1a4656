// The change replay: not built yet; the task ends at once.
#include "velmorant/sync/engine/tasks.hpp"

namespace velmorant::engine {

Awaitable<void> replay_task(WorkerRef worker) { co_return; }

}  // namespace velmorant::engine
