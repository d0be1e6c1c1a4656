/*
 * Computes message embeddings in batches and keeps the store's registered embedding model in step
 * with the current runtime. prepare registers the model, retires inactive vectors and unloads an
 * idle runtime; run embeds a batch and returns one outcome per item, in item order. The mutex
 * guards the registration and the time of last use that the two share. Until prepare has
 * registered the runtime's present key, run answers not_configured for each item.
 */
#include "velmorant/ai/embed/embedding_work.hpp"

#include <fmt/format.h>

#include "velmorant/store/ai/embedding_reads.hpp"
#include "velmorant/store/ai/embedding_store.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/writer.hpp"
#include "velmorant/text/trim.hpp"

namespace velmorant::ai::embed {
namespace {

constexpr bool kBackground = true;

WorkOutcome outcome_of(const AiError& error) {
  switch (error.kind) {
    case AiError::Kind::NotConfigured: return WorkOutcome::of(WorkOutcome::Kind::not_configured);
    case AiError::Kind::RateLimited: return WorkOutcome::of(WorkOutcome::Kind::rate_limited);
    default: return WorkOutcome::of(WorkOutcome::Kind::failed);
  }
}

}  // namespace

// Surrounding white space is dropped first, so a blank subject counts as a missing one. " Lunch "
// with "At noon" gives "Lunch. At noon". With both parts blank there is no text, and run reports
// the message as gone.
std::optional<std::string> embedding_text(const std::optional<std::string>& subject, const std::string& body) {
  const std::string_view s = subject ? trim_unicode_white_space(*subject) : std::string_view{};
  const std::string_view b = trim_unicode_white_space(body);
  if (!s.empty() && !b.empty()) return fmt::format("{}. {}", s, b);
  if (!s.empty()) return std::string(s);
  if (!b.empty()) return std::string(b);
  return std::nullopt;
}

EmbeddingWork::EmbeddingWork(Clock now) : now_(std::move(now)) {
  if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
}

// True asks for another call because retiring isn't finished; false means done for now or a failed
// write, which a later call takes up again. The mutex stays held during the writes.
bool EmbeddingWork::prepare(RunContext& context) {
  const std::shared_ptr<EmbeddingRuntime> runtime = context.snapshot.embedding;
  const EmbeddingModelKey key = runtime->key();
  std::unique_lock lock(mutex_);
  // A changed key drops the old registration, which also starts a new round of retiring below.
  if (registered_ && registered_->first != key) registered_.reset();
  if (!registered_) {
    auto id = writer::call(context.store.writer, kBackground, [&key](WriteTx& tx) {
      return embeddings::register_model(tx, key.name, key.version, key.runtime, key.dims);
    });
    if (!id) return false;  // the next prepare tries again
    registered_ = {key, *id};
    cleanup_pending_ = true;
  }
  if (cleanup_pending_) {
    auto dropped = writer::call(context.store.writer, kBackground,
                                [](WriteTx& tx) { return embeddings::drop_inactive_vectors(tx, kRetireBatch); });
    if (!dropped) return false;
    // Only a pass that drops nothing ends the retiring, so one more call follows the last batch
    // that removed something.
    if (*dropped != 0) return true;  // more retiring is owed
    cleanup_pending_ = false;
  }
  if (last_use_ && now_() - *last_use_ >= kIdleUnload) {
    // Cleared so that one idle spell unloads once; the next run sets it again. The mutex is
    // released before unload, so a slow unload doesn't hold up run.
    last_use_.reset();
    lock.unlock();
    runtime->unload();
  }
  return false;
}

Result<std::vector<WorkOutcome>> EmbeddingWork::run(const std::vector<AiWorkItem>& items, RunContext& context) {
  const std::shared_ptr<EmbeddingRuntime> runtime = context.snapshot.embedding;
  const EmbeddingModelKey key = runtime->key();
  std::optional<std::pair<EmbeddingModelKey, std::int64_t>> registered;
  {
    std::lock_guard lock(mutex_);
    registered = registered_;
  }
  std::vector<WorkOutcome> outcomes;
  outcomes.reserve(items.size());
  if (!registered || registered->first != key) {
    for (size_t i = 0; i < items.size(); ++i) outcomes.push_back(WorkOutcome::of(WorkOutcome::Kind::not_configured));
    return outcomes;
  }
  const std::int64_t model_id = registered->second;

  // Each item is marked now, or waits for a vector (its index among the texts).
  std::vector<std::optional<size_t>> waiting(items.size());
  EmbedRequest request{{}, false, context.on_battery ? WorkPriority::Background : WorkPriority::Utility};
  for (size_t i = 0; i < items.size(); ++i) {
    // Failed is the starting value, so each early continue below that sets nothing leaves the item
    // failed.
    outcomes.push_back(WorkOutcome::of(WorkOutcome::Kind::failed));
    auto input = read::embedding_input(context.store, items[i].message_id);
    if (!input) continue;  // failed
    if (!*input) {
      outcomes[i] = WorkOutcome::of(WorkOutcome::Kind::gone);
      continue;
    }
    auto text = embedding_text((*input)->subject, (*input)->text);
    if (!text) {
      outcomes[i] = WorkOutcome::of(WorkOutcome::Kind::gone);
      continue;
    }
    // Skipped items get no index. If the second of three items has no text, waiting holds 0,
    // nothing, 1, and the second vector goes to the third item.
    waiting[i] = request.texts.size();
    request.texts.push_back(std::move(*text));
  }
  if (request.texts.empty()) return outcomes;

  auto vectors = block_on(runtime->embed(request));
  {
    // Set after the answer, whether it succeeded or not, so the idle time runs from the end of the
    // call.
    std::lock_guard lock(mutex_);
    last_use_ = now_();
  }
  for (size_t i = 0; i < items.size(); ++i) {
    if (!waiting[i]) continue;
    if (!vectors) {
      outcomes[i] = outcome_of(vectors.error());
      continue;
    }
    if (*waiting[i] >= vectors->size()) continue;  // no vector came back for it: failed
    std::vector<float> v = std::move((*vectors)[*waiting[i]]);
    const std::int64_t message = items[i].message_id;
    // Nothing is written here: the vector travels in the closure, which runs later with a write
    // transaction. It captures by value because the locals are gone by then.
    outcomes[i] = WorkOutcome::save([message, model_id, v = std::move(v)](WriteTx& tx) {
      return embeddings::store_vector(tx, message, model_id, v);
    });
  }
  return outcomes;
}

}  // namespace velmorant::ai::embed
