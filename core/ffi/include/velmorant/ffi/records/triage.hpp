// Records of the core object's triage operations, in their fields' order (the order they cross the
// exported interface in). The store's and the on-device pipeline's own records are these records.
#pragma once

#include "velmorant/ai/triage/triage_decision.hpp"
#include "velmorant/store/ai/summary.hpp"
#include "velmorant/store/triage/split.hpp"
#include "velmorant/store/triage/triage_reads.hpp"

namespace velmorant {

// Who put a thread in its split: you, pin, rule, memory, model, not sorted.
using WhySource = triage::decision::WhySource;
// label, source, the sentence the reader shows.
using TriageWhy = triage::decision::Why;

// Also used as they are: `Triage` (act, decide, read, discard, unsure), `TriageStats`,
// `MemoryScope`, `TriageMemoryEntry` and `ThreadSummary`.

}  // namespace velmorant
