// What the provider says about a message the store already has: its read, flag and focused
// state, its folders and labels, and later its full headers. The writes are guarded, so a report
// that matches the stored state changes no row. Nothing here refreshes the message's own thread;
// the caller does that once per touched thread (aggregate::refresh_thread).
#pragma once

#include <cstdint>
#include <set>

#include "velmorant/store/sync/applied_flags.hpp"
#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/sync/remote_message.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

namespace messages {

// The parts of a message's state that a queued or in-flight local change holds. The provider's
// value is not written over them (the change lays its own value back after the page), so a page
// that repeats what the provider said before writes nothing.
struct HeldState {
  bool read = false;
  bool flagged = false;
  bool labels = false;
  bool containers = false;
};

// Applies the reported state of message `message_id` of `account_id` (`multi`: the account's
// membership is multi-label) and adds its thread to `touched`. Gives what the report set (held
// parts included). An exclusive-folder account reporting other than one container is
// InvalidArgument.
[[nodiscard]] Result<AppliedFlags> apply_flags(WriteTx& tx, std::int64_t account_id, bool multi,
                                               std::int64_t message_id, const FlagChange& change,
                                               std::set<std::int64_t>& touched, const HeldState& held = {});

// Stores the message's threading and list headers, its To and Cc search text, its recipients as
// participants and its referenced Message-IDs, and re-threads it when the references join it to
// other threads (refreshing the threads of such a merge).
[[nodiscard]] Status apply_headers(WriteTx& tx, std::int64_t account_id, std::int64_t message_id,
                                   const MessageHeaders& headers);

}  // namespace messages

namespace containers {
// The containers the message is in; empty for a message without rows.
[[nodiscard]] Result<std::set<std::int64_t>> message_containers(db::Connection& conn, std::int64_t message_id);
}  // namespace containers

}  // namespace velmorant
