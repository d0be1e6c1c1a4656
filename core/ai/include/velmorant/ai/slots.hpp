// The engine's runtime slots: which runtimes exist and which kinds of work may run. The engine
// keeps them behind a lock, hands out copies (`AiSnapshot`) and replaces them whole when models
// are installed or removed; what fills them is the slot builder the engine is given.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "velmorant/ai/runtime.hpp"

namespace velmorant {

class AiConditions;

struct AiSlots {
  // The runtimes the summary work asks, in order.
  std::vector<std::shared_ptr<ModelRuntime>> models;
  std::shared_ptr<ModelRuntime> slot_a;  // triage, and the application's triage choice
  std::shared_ptr<ModelRuntime> slot_b;  // the application's test generation
  std::shared_ptr<ModelRuntime> slot_c;  // the search reader and rule proposals
  std::shared_ptr<EmbeddingRuntime> embedding;
  // A message the runtimes refused to summarise waits (deferred) instead of being dropped.
  bool refusal_defers = false;
  // Which kinds of work may run.
  bool triage = false;
  bool summaries = false;
  bool embeddings = false;
};

// A copy of the slots that keeps every runtime in it alive after the slots are rebuilt.
using AiSnapshot = AiSlots;

// Unconfigured runtimes in every slot, an empty models list and every flag false.
[[nodiscard]] AiSlots null_slots();

// Builds the slots from what is installed now; the conditions are those of the engine (an
// embedding runtime reads the memory-pressure flag before it loads).
using SlotBuilder = std::function<AiSlots(const std::shared_ptr<AiConditions>& conditions)>;

}  // namespace velmorant
