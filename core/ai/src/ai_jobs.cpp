#include "velmorant/ai/ai_jobs.hpp"

#include "velmorant/store/ai/ai_work_queue.hpp"
#include "velmorant/store/foundation/store.hpp"

namespace velmorant::ai::jobs {

constexpr bool kBackground = true;

Result<std::vector<AiWorkItem>> claim(Store& store, std::vector<AiWorkItem> items) {
  return writer::call(store.writer, kBackground,
                      [items = std::move(items)](WriteTx& tx) { return ai_work::retry_tasks(tx, items); });
}

Status promote_view(Store& store, std::int64_t thread_id) {
  return writer::call(store.writer, kBackground, [thread_id](WriteTx& tx) -> Status {
    auto changed = ai_work::prioritise_thread_summary(tx, thread_id);
    if (!changed) return std::unexpected(changed.error());
    return {};
  });
}

Status apply_outcomes(WriteTx& tx, std::vector<std::pair<AiWorkItem, WorkOutcome>>& pairs) {
  using K = WorkOutcome::Kind;
  for (auto& [item, outcome] : pairs) {
    Status done;
    switch (outcome.kind) {
      case K::save:
        if (outcome.write) {
          done = outcome.write(tx);
          outcome.write = nullptr;
          if (!done) return done;
        }
        done = ai_work::drop_task(tx, item);
        break;
      case K::gone: done = ai_work::drop_task(tx, item); break;
      case K::not_configured:
      case K::rate_limited: done = ai_work::give_back_now(tx, item); break;
      case K::failed: break;
      case K::deferred: done = ai_work::give_back_later(tx, item); break;
    }
    if (!done) return done;
  }
  return {};
}

Status finish(Store& store, std::vector<std::pair<AiWorkItem, WorkOutcome>> pairs) {
  return writer::call(store.writer, kBackground,
                      [pairs = std::move(pairs)](WriteTx& tx) mutable { return apply_outcomes(tx, pairs); });
}

}  // namespace velmorant::ai::jobs
