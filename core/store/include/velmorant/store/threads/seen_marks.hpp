// A thread's seen mark: the newest received message the user has been shown, kept as the pair
// (date, id) by which the thread orders its messages. It only moves forward.
#pragma once

#include <cstdint>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant::threads {

// Moves the mark of `thread_id` up to the newest received message at or before `message_id`
// (never a draft, a local message or one in Sent). True when the mark moved; a message that is
// not in the thread is no error and moves nothing.
[[nodiscard]] Result<bool> mark_seen(WriteTx& tx, std::int64_t thread_id, std::int64_t message_id);

}  // namespace velmorant::threads
