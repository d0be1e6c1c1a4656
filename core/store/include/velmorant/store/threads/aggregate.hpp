// Thread aggregates and the list index. Every write that changes a thread's messages ends with
// `aggregate::refresh_thread`, which recomputes the thread row, its rows in the two list indexes
// (`thread_container`, `thread_label`), its label chips and the thread and unread counts of the
// containers it enters or leaves, and records in the job's change summary what really changed.
// The list pages read only these rows; nothing is counted when a list is shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// The aggregate columns of one thread row as read back.
struct ThreadSnapshot {
  std::int64_t last_msg_at = 0;
  std::optional<std::int64_t> last_msg_id;
  std::int64_t msg_count = 0;
  std::int64_t unread_count = 0;
  std::int64_t flagged = 0;
  std::int64_t has_attachments = 0;
  std::optional<std::string> subject;
  std::optional<std::string> snippet;
  std::optional<std::string> sender;
  bool rtl = false;
  std::string split;
  std::int64_t has_draft = 0;

  friend bool operator==(const ThreadSnapshot&, const ThreadSnapshot&) = default;
};

namespace aggregate {

// Recomputes one thread from its messages. A thread without messages is deleted with its index
// rows; an id with neither messages nor a row changes and records nothing. Refreshing twice in a
// row leaves the same rows and the second run records nothing.
[[nodiscard]] Status refresh_thread(WriteTx& tx, std::int64_t thread_id);

// A refresh after a change that moves no message between threads (a body, a triage decision):
// inside DeferredRefreshes it waits for the end of the job, so a thread touched many times is
// refreshed once; elsewhere it runs at once.
[[nodiscard]] Status refresh_later(WriteTx& tx, std::int64_t thread_id);

// Runs the waiting refreshes (WriteTx::finish runs them before the commit).
[[nodiscard]] Status flush_refreshes(WriteTx& tx);
// Runs the thread's refresh now when it waits (for a read of its row inside the job).
[[nodiscard]] Status refresh_if_waiting(WriteTx& tx, std::int64_t thread_id);

// While one lives, refresh_later leaves its threads to the end of the job. Only the thread rows
// and list indexes wait: a thread's messages are where they belong at every step. Nothing the job
// reads meanwhile may need the waiting threads' rows (call flush_refreshes first if it does).
class DeferredRefreshes {
 public:
  explicit DeferredRefreshes(WriteTx& tx) : tx_(tx) { ++tx_.deferring_refreshes; }
  ~DeferredRefreshes() { --tx_.deferring_refreshes; }
  DeferredRefreshes(const DeferredRefreshes&) = delete;
  DeferredRefreshes& operator=(const DeferredRefreshes&) = delete;

 private:
  WriteTx& tx_;
};

// The thread row's aggregate columns, or nothing when the row is missing.
[[nodiscard]] Result<std::optional<ThreadSnapshot>> thread_snapshot(db::Connection& conn, std::int64_t thread_id);

}  // namespace aggregate

namespace threads {

// The message triage decides on for the thread: received messages only (not a draft, not local,
// not in Sent), Inbox messages first, then the newest (date, id).
[[nodiscard]] Result<std::optional<std::int64_t>> triage_message(db::Connection& conn, std::int64_t thread_id);

// The thread's newest received message.
[[nodiscard]] Result<std::optional<std::int64_t>> latest_received_message(db::Connection& conn,
                                                                          std::int64_t thread_id);

}  // namespace threads

namespace labels {
// The thread's shown labels (not system scope, not pending deletion, carried by any message of
// the thread) in the order position, name, id.
[[nodiscard]] Result<std::vector<std::int64_t>> shown_thread_labels(db::Connection& conn, std::int64_t thread_id);
}  // namespace labels

// One-row lookups for other writers; a missing row gives nothing, and each caller decides what
// that means for it.
namespace lookups {

struct RoleAndName {
  std::optional<std::string> role;
  std::string name;
};
struct ThreadAndSubject {
  std::int64_t thread_id = 0;
  std::optional<std::string> subject;
};

[[nodiscard]] Result<std::optional<RoleAndName>> container_role_and_name(db::Connection& conn, std::int64_t container_id);
[[nodiscard]] Result<std::optional<ThreadAndSubject>> message_thread_and_subject(db::Connection& conn, std::int64_t message_id);
[[nodiscard]] Result<std::optional<std::int64_t>> message_thread(db::Connection& conn, std::int64_t message_id);
[[nodiscard]] Result<std::int64_t> thread_message_count(db::Connection& conn, std::int64_t thread_id);
[[nodiscard]] Result<std::optional<std::int64_t>> message_date(db::Connection& conn, std::int64_t message_id);

}  // namespace lookups

}  // namespace velmorant
