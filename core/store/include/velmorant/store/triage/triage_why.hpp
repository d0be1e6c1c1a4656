// The decision behind a thread's split: the triage row of the message the thread's split is
// decided on (received mail only, Inbox first, then the newest), with that row's label as a split.
#pragma once

#include <cstdint>
#include <optional>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/documents/local_undo.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/read.hpp"
#include "velmorant/store/triage/split.hpp"

namespace velmorant {

struct DecidingTriage {
  std::int64_t message_id = 0;
  TriageRow row;
  Triage split = Triage::unsure;  // the row's label; unsure for any text but the four splits
  friend bool operator==(const DecidingTriage&, const DecidingTriage&) = default;
};

namespace queries {
// Nothing when the thread has no deciding message or that message was never decided.
[[nodiscard]] Result<std::optional<DecidingTriage>> triage_why(db::Connection& conn, std::int64_t thread_id);
}  // namespace queries

namespace read {
[[nodiscard]] Result<std::optional<DecidingTriage>> triage_why(ReaderPool& pool, std::int64_t thread_id);
}  // namespace read

}  // namespace velmorant
