// Writer job bodies of the store's own background writes, and the calls that submit them.
#pragma once

#include <cstdint>

#include "velmorant/store/documents/swipes.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant::jobs {

// Moves the thread's seen mark forward to the message.
[[nodiscard]] Status mark_seen(WriteTx& tx, std::int64_t thread_id, std::int64_t message_id);

// Stores the swipe setting; records no change, so nothing is notified.
[[nodiscard]] Status save_swipes(WriteTx& tx, const Swipes& swipes);

// Seeds the demo mailbox with `filler_count` filler messages (an interactive job); gives the demo
// account's id.
[[nodiscard]] Result<std::int64_t> seed_demo_mailbox(WriteTx& tx, std::uint32_t filler_count);

}  // namespace velmorant::jobs

namespace velmorant::swipes {

// Refuses swipes naming an unavailable action ("a swipe can't be set to {} yet") and queues
// nothing; otherwise stores them as a background write.
[[nodiscard]] Status set_swipes(Store& store, const Swipes& swipes, const SwipeAvailability& availability);

}  // namespace velmorant::swipes
