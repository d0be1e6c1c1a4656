#include "velmorant/ai/worker.hpp"

#include <algorithm>

#include "velmorant/ai/ai_jobs.hpp"
#include "velmorant/store/ai/ai_work_queue.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/thread_name.hpp"

namespace velmorant {
namespace {

constexpr AiWorkTask kLaneTask[kLaneCount] = {AiWorkTask::Triage, AiWorkTask::Summarize, AiWorkTask::Triage,
                                              AiWorkTask::Summarize, AiWorkTask::Embed};

std::uint32_t limit_of(WorkKind& kind) {
  const std::uint32_t n = kind.batch_size();
  return n == 0 ? 1 : std::min(n, kMaxBatch);
}

}  // namespace

AiWorker::AiWorker(std::shared_ptr<Store> store, std::shared_ptr<AiEngineState> state,
                   const std::vector<std::shared_ptr<WorkKind>>& kinds, std::shared_ptr<PlatformAiTrace> trace)
    : store_(std::move(store)),
      state_(std::move(state)),
      conditions_(state_->conditions()),
      trace_(std::move(trace)) {
  // A later kind with the same code replaces an earlier one.
  for (const auto& kind : kinds) {
    if (kind) kinds_[kind->kind()] = kind;
  }
}

void AiWorker::wake() {
  {
    std::lock_guard lock(mutex_);
    ++wake_count_;
  }
  wake_signal_.notify_all();
}

void AiWorker::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_signal_.notify_all();
}

void AiWorker::set_thread_in_view(std::optional<std::int64_t> thread_id) {
  {
    std::lock_guard lock(mutex_);
    thread_in_view_ = thread_id;
    view_promoted_ = false;
  }
  wake();
}

std::optional<std::int64_t> AiWorker::backoff_until(std::uint8_t kind) const {
  std::lock_guard lock(mutex_);
  auto it = backoff_.find(kind);
  if (it == backoff_.end()) return std::nullopt;
  return it->second;
}

void AiWorker::run() {
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      seen = wake_count_;
    }
    StepResult result;
    // A failure escaping a step must not end the process: the step counts as failed and the
    // worker waits as it does after a failed claim.
    try {
      result = step();
    } catch (...) {
      result = {false, kStepWaitMs};
    }
    if (result.again) continue;
    std::unique_lock lock(mutex_);
    wake_signal_.wait_for(lock, std::chrono::milliseconds(std::max<std::int64_t>(result.wait_ms, 0)),
                          [&] { return stop_ || wake_count_ != seen; });
  }
}

bool AiWorker::on_battery(std::uint8_t lane) const {
  return lane == static_cast<std::uint8_t>(Lane::Embeddings) && !conditions_->power().on_ac;
}

StepResult AiWorker::step() {
  const std::int64_t now = store::now(*store_);
  const std::optional<std::int64_t> last = store::last_clock(*store_);

  // The thread in view gets its summary first, once per time it comes into view.
  std::optional<std::int64_t> promote;
  {
    std::lock_guard lock(mutex_);
    if (thread_in_view_ && !view_promoted_) {
      const auto touch = store::last_clock(*store_);
      const std::int64_t at = store::now(*store_);
      const auto d = conditions_->decide(static_cast<std::uint8_t>(Lane::NewSummaries), touch.has_value(),
                                         touch ? at - *touch : 0);
      if (d.kind == LaneDecision::Kind::ViewOnly || d.kind == LaneDecision::Kind::Full) {
        view_promoted_ = true;
        promote = thread_in_view_;
      }
    }
  }
  if (promote) (void)ai::jobs::promote_view(*store_, *promote);

  const std::int64_t idle = last ? now - *last : 0;
  const AiSnapshot snapshot = engine::snapshot(*state_);
  std::int64_t wait = kStepWaitMs;

  for (std::uint8_t lane = 0; lane < kLaneCount; ++lane) {
    const LaneDecision d = conditions_->decide(lane, last.has_value(), idle);
    if (d.kind == LaneDecision::Kind::Blocked) continue;
    if (d.kind == LaneDecision::Kind::WaitIdle) {
      wait = std::min<std::int64_t>(wait, static_cast<std::int64_t>(std::min<std::uint64_t>(d.wait_ms, kStepWaitMs)));
      continue;
    }
    const bool reduced = d.kind == LaneDecision::Kind::ViewOnly;
    const auto task = kLaneTask[lane];
    auto found = kinds_.find(static_cast<std::uint8_t>(task));
    if (found == kinds_.end()) continue;
    WorkKind& kind = *found->second;
    {
      std::lock_guard lock(mutex_);
      auto b = backoff_.find(static_cast<std::uint8_t>(task));
      if (b != backoff_.end()) {
        if (b->second > now) {
          wait = std::min(wait, b->second - now);
          continue;
        }
        backoff_.erase(b);
      }
    }
    if (!kind.ready(snapshot)) continue;
    RunContext context{this, *store_, snapshot, on_battery(lane)};
    if (kind.prepare(context)) return {true, 0};
    const std::uint32_t limit = limit_of(kind);

    std::vector<AiWorkItem> items;
    if (lane == static_cast<std::uint8_t>(Lane::NewSummaries)) {
      std::optional<std::int64_t> thread;
      {
        std::lock_guard lock(mutex_);
        thread = thread_in_view_;
      }
      if (thread) {
        auto found_items = read::ai_work_for_thread(*store_, *thread, AiWorkTask::Summarize, now, limit);
        if (found_items) items = std::move(*found_items);
      }
    }
    if (items.empty() && !reduced) {
      auto found_items = read::ai_work_batch(*store_, lane, now, limit);
      if (found_items) items = std::move(*found_items);
    }
    if (items.empty()) continue;
    return run_batch(lane, kind, std::move(items), snapshot);
  }
  return {false, std::max<std::int64_t>(wait, 0)};
}

StepResult AiWorker::run_batch(std::uint8_t lane, WorkKind& kind, std::vector<AiWorkItem> items,
                               const AiSnapshot& snapshot) {
  auto claimed = ai::jobs::claim(*store_, std::move(items));
  if (!claimed) return {false, kStepWaitMs};
  if (claimed->empty()) return {true, 0};
  const auto count = static_cast<std::uint32_t>(claimed->size());
  if (trace_) trace_->batch_start(lane, count);

  RunContext context{this, *store_, snapshot, on_battery(lane)};
  auto ran = kind.run(*claimed, context);
  std::vector<WorkOutcome> outcomes = ran ? std::move(*ran) : std::vector<WorkOutcome>{};
  const std::uint8_t code = kind.kind();
  bool back_off = false;
  std::vector<std::pair<AiWorkItem, WorkOutcome>> pairs;
  const std::size_t n = std::min(claimed->size(), outcomes.size());
  pairs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto k = outcomes[i].kind;
    back_off = back_off || k == WorkOutcome::Kind::not_configured || k == WorkOutcome::Kind::rate_limited;
    pairs.emplace_back((*claimed)[i], std::move(outcomes[i]));
  }
  (void)ai::jobs::finish(*store_, std::move(pairs));
  if (back_off) {
    const std::int64_t at = store::now(*store_);
    std::lock_guard lock(mutex_);
    backoff_[code] = at + kBackoffMs;
  }
  if (trace_) trace_->batch_end(lane, count);
  return {true, 0};
}

void RunningEngine::start_thread() {
  std::lock_guard lock(mutex_);
  if (thread_ || stopped_) return;
  std::weak_ptr<AiWorker> weak = worker_;
  store::set_ai_wake(worker_->store(), AiWake([weak] {
                       if (auto w = weak.lock()) w->wake();
                     }));
  try {
    thread_.emplace([worker = worker_] {
      detail::set_current_thread_name("velmorant-ai");
      worker->run();
    });
  } catch (const std::system_error&) {
    // No thread: a later start tries again.
  }
}

void RunningEngine::stop() {
  worker_->stop();
  std::optional<std::thread> thread;
  {
    std::lock_guard lock(mutex_);
    if (!stopped_) store::set_ai_wake(worker_->store(), std::nullopt);
    stopped_ = true;
    thread = std::move(thread_);
    thread_.reset();
  }
  if (thread && thread->joinable()) thread->join();
}

}  // namespace velmorant
