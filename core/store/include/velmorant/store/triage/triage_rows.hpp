// A message's triage row (`triage`: its split, how sure, who decided and why) and its correction
// training label (`training_label` of origin 'correction'). Several writers share the row: the
// user's corrections, the decisions made before the model (pin, rule, memory) and the model. The
// model never replaces a decision of the user, a rule or memory, and moves a pin only towards act
// or decide.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/documents/local_undo.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/triage/split.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// What the on-device model decided for one message.
struct ModelDecision {
  Triage label = Triage::unsure;
  double confidence = 0;
  std::string model_ver;
  std::uint32_t tier = 0;  // the strength of the runtime that decided
  std::optional<std::string> device;
  std::string reason;
  friend bool operator==(const ModelDecision&, const ModelDecision&) = default;
};

namespace triage {

// The message's row without `tier` and `device`; none when it has no row.
[[nodiscard]] Result<std::optional<TriageRow>> load_triage(db::Connection& conn, std::int64_t message_id);

// Inserts the row or overwrites label, confidence, source, model_ver, decided_at and reason,
// whatever source the old row had. A new row gets tier 0 and no device; an existing row keeps its
// own.
[[nodiscard]] Status save_triage(db::Connection& conn, std::int64_t message_id, const TriageRow& row);

// The message's training label of origin 'correction'; none when it was never corrected.
[[nodiscard]] Result<std::optional<CorrectionRow>> correction_label(db::Connection& conn, std::int64_t message_id);

// Stores the row (save_triage), then drops the message's queued triage task. Marks no thread:
// the caller refreshes the thread when the split changed.
[[nodiscard]] Status save_decision(WriteTx& tx, std::int64_t message_id, const TriageRow& row);

// The model's decision for a message. It is written (all columns, source "model") when the
// message has no row, a model row, or a pin row and the model says act or decide; then one routed
// decision is counted for the day. Any other existing row stays. In every case the message's
// queued triage task is dropped and its thread refreshed. A missing message is NotFound.
[[nodiscard]] Status save_model_decision(WriteTx& tx, std::int64_t message_id, const ModelDecision& decision);

}  // namespace triage
}  // namespace velmorant
