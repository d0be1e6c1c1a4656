// Whether a message has a local change the provider does not have yet: a queued, in-flight or
// acknowledged outbox row names it, or a draft points at it. Sync never deletes such a message.
// Private to the store.
#pragma once

#include <cstdint>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"

namespace velmorant::local_change {

// An outbox row in state queued, inflight or acked names the message in its targets.
[[nodiscard]] Result<bool> named_by_outbox(db::Connection& conn, std::int64_t message_id);
// That, or a draft row points at the message.
[[nodiscard]] Result<bool> message_has_local_change(db::Connection& conn, std::int64_t message_id);

}  // namespace velmorant::local_change
