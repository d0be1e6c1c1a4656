// The contract between the worker and the kinds of on-device work (triage, summaries,
// embeddings): the worker asks a kind whether it is ready, lets it prepare, claims a batch of its
// queued items and hands them to `run`, which answers one outcome per item; the outcomes go back
// to the store in one writer transaction (ai_jobs.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "velmorant/ai/slots.hpp"
#include "velmorant/store/documents/ai_work.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

struct Store;
class AiWorker;

// The store write of a result: runs inside the finish job's transaction, once.
using OutcomeWrite = std::move_only_function<Status(WriteTx&)>;

struct WorkOutcome {
  enum class Kind : std::uint8_t { save, gone, not_configured, rate_limited, failed, deferred };
  Kind kind = Kind::failed;
  OutcomeWrite write;  // for save

  static WorkOutcome save(OutcomeWrite write) { return {Kind::save, std::move(write)}; }
  static WorkOutcome of(Kind kind) { return {kind, nullptr}; }
};

// What a kind gets for one call: the store, the step's snapshot, and whether the embeddings lane
// runs on battery (false in every other lane).
struct RunContext {
  AiWorker* worker = nullptr;
  Store& store;
  const AiSnapshot& snapshot;
  bool on_battery = false;
};

// Kind codes equal the queue's task codes.
inline constexpr std::uint8_t kTriageKind = 0;
inline constexpr std::uint8_t kSummaryKind = 1;
inline constexpr std::uint8_t kEmbeddingKind = 2;
// The most items one batch holds.
inline constexpr std::uint32_t kMaxBatch = 64;

class WorkKind {
 public:
  virtual ~WorkKind() = default;

  [[nodiscard]] virtual std::uint8_t kind() = 0;
  // The worker takes 1 for 0 and at most 64.
  [[nodiscard]] virtual std::uint32_t batch_size() = 0;
  // False: the lane is skipped on this step.
  [[nodiscard]] virtual bool ready(const AiSnapshot& snapshot) = 0;
  // True: the kind did one-off work; the step ends and the next runs at once.
  virtual bool prepare(RunContext& context) = 0;
  // One outcome per item, in item order (fewer leaves the rest as claimed). May block.
  virtual Result<std::vector<WorkOutcome>> run(const std::vector<AiWorkItem>& items, RunContext& context) = 0;
};

}  // namespace velmorant
