// The triage work kind: each claimed message is read, shown to the triage runtime in the four
// orders, and its decision handed back as a store write. Messages that pins, rules or memory
// decided never get here (the store has no input for them); a pinned one does.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmorant/ai/work.hpp"
#include "velmorant/ai/triage/triage_decision.hpp"

namespace velmorant::triage {

// The model's decision of one message, as the finish job stores it.
struct ModelTriageSave {
  std::string model_ver;  // adapter/variant/triage-v1[/system build]
  std::string reason;     // outcome label, "|", facts text
  std::optional<std::string> device;
  double confidence = 0;
  Triage label = Triage::unsure;
  std::uint8_t tier = 0;
  std::int64_t message = 0;

  // A message deleted meanwhile counts as saved.
  [[nodiscard]] Status apply(WriteTx& tx) const;
};

// "adapter/variant/triage-v1", then "/" and the system build when there is one.
[[nodiscard]] std::string model_ver(const GenModelKey& key);

class TriageKind final : public WorkKind {
 public:
  // `override_runtime`: a runtime used in place of the snapshot's triage slot.
  explicit TriageKind(std::shared_ptr<ModelRuntime> override_runtime = nullptr)
      : override_(std::move(override_runtime)) {}

  std::uint8_t kind() override { return kTriageKind; }
  std::uint32_t batch_size() override { return 1; }
  bool ready(const AiSnapshot& snapshot) override { return override_ != nullptr || snapshot.triage; }
  bool prepare(RunContext&) override { return false; }
  Result<std::vector<WorkOutcome>> run(const std::vector<AiWorkItem>& items, RunContext& context) override;

  [[nodiscard]] const std::shared_ptr<ModelRuntime>& override_runtime() const { return override_; }

 private:
  std::shared_ptr<ModelRuntime> override_;
};

// One outcome per item, in item order; never stops early.
[[nodiscard]] std::vector<WorkOutcome> run_batch(const TriageKind& kind, const std::vector<AiWorkItem>& items,
                                                 RunContext& context);

// The decision for one prepared message against one runtime: the save record, or the runtime
// error that stopped it (not configured, rate limited, unsupported, failed). Shared with the
// evaluation.
struct TriageRun {
  TriageDecision decision;
  std::uint8_t tier = 0;
};
[[nodiscard]] AiResult<TriageRun> decide(const TriageInput& input, const std::shared_ptr<ModelRuntime>& runtime);

}  // namespace velmorant::triage
