#include "velmorant/store/foundation/store_jobs.hpp"

#include "velmorant/store/demo/demo_mailbox.hpp"
#include "velmorant/store/threads/seen_marks.hpp"
#include "velmorant/store/foundation/writer.hpp"

namespace velmorant::jobs {

Status mark_seen(WriteTx& tx, std::int64_t thread_id, std::int64_t message_id) {
  auto moved = threads::mark_seen(tx, thread_id, message_id);
  if (!moved) return std::unexpected(moved.error());
  return {};
}

Status save_swipes(WriteTx& tx, const Swipes& swipes) { return swipes::save_swipes(tx.conn, swipes); }

Result<std::int64_t> seed_demo_mailbox(WriteTx& tx, std::uint32_t filler_count) {
  return demo::seed_mailbox(tx, filler_count);
}

}  // namespace velmorant::jobs

namespace velmorant::swipes {

Status set_swipes(Store& store, const Swipes& swipes, const SwipeAvailability& availability) {
  if (auto ok = check_settable(swipes, availability); !ok) return ok;
  return writer::call(store.writer, /*background=*/true, [swipes](WriteTx& tx) { return jobs::save_swipes(tx, swipes); });
}

}  // namespace velmorant::swipes
