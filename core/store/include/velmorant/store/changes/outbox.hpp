// Building outbox rows: a read, flag, move or label change applied to the messages of threads and
// queued for the provider as one `pending_mutation` row, with each message's target and prior
// state. The row records themselves (kinds, states, `apply_state`, `load_inverse`) are in
// outbox_records.hpp. Everything runs on the writer connection inside the caller's job.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/documents/message_state.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/accounts/label_edit.hpp"
#include "velmorant/store/accounts/move_lookups.hpp"
#include "velmorant/store/sync/outbox_records.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// The change the outbox applies to the messages of threads.
struct ThreadChange {
  struct Move {
    Destination destination;
    friend bool operator==(const Move&, const Move&) = default;
  };
  struct SetRead {
    bool value = true;
    friend bool operator==(const SetRead&, const SetRead&) = default;
  };
  struct SetFlag {
    bool value = true;
    friend bool operator==(const SetFlag&, const SetFlag&) = default;
  };
  struct SetLabel {
    std::int64_t label_id = 0;
    bool add = true;
    friend bool operator==(const SetLabel&, const SetLabel&) = default;
  };

  std::variant<Move, SetRead, SetFlag, SetLabel> change;

  friend bool operator==(const ThreadChange&, const ThreadChange&) = default;
};

// What a move's destination resolves to for one account.
struct MovePlan {
  std::optional<std::int64_t> target;  // none: archiving on a multi-label account without Archive
  std::set<std::int64_t> place_folders;  // roles inbox, archive, trash, junk, snoozed
  std::set<std::int64_t> kept_folders;   // roles sent, drafts
  bool multi = false;

  friend bool operator==(const MovePlan&, const MovePlan&) = default;
};

// Which variant of a message's state to read.
enum class StateKind : std::uint8_t { read, flag, containers, labels };

namespace outbox {

// Thread changes wait this long before they are due, so that a quick undo never reaches the
// provider.
inline constexpr std::int64_t kThreadChangeHoldMs = 2000;

// A fresh undo token (the same function as `new_client_uuid`).
inline constexpr auto& new_token = new_client_uuid;

// Applies `change` to the messages of `thread_ids` (less `excluded`; a move only to those in
// `source_folder` when given), refreshes their threads and queues one row due in two seconds.
// Gives the undo token; nothing is written when no message changes. NotFound when the threads
// have no messages; InvalidArgument "threads span accounts"; the move plan's and the label's
// refusals. Checks everything before the first write.
[[nodiscard]] Result<std::string> enqueue_change(WriteTx& tx, const std::vector<std::int64_t>& thread_ids,
                                                 const std::vector<std::int64_t>& excluded,
                                                 const ThreadChange& change,
                                                 std::optional<std::int64_t> source_folder);

// `enqueue_change` without exclusions or source folder.
[[nodiscard]] Result<std::string> change_threads(WriteTx& tx, const std::vector<std::int64_t>& thread_ids,
                                                 const ThreadChange& change);

// A read or flag mark as the core sets it on whole threads.
using ThreadMark = std::variant<ThreadChange::SetRead, ThreadChange::SetFlag>;

// Sets the mark on every message of the threads (`change_threads`) and gives the undo token. A
// fresh token also for an empty list: nothing changes and nothing is queued then.
[[nodiscard]] Result<std::string> mark_threads(WriteTx& tx, const std::vector<std::int64_t>& thread_ids,
                                               const ThreadMark& mark);

// Inserts a queued row: targets from the keys of `args`, `inverse` NULL when not given. Sets the
// outbox-changed mark.
[[nodiscard]] Status insert_mutation(WriteTx& tx, std::string_view token, std::int64_t account_id,
                                     std::string_view kind, const MessageStateMap& args,
                                     const std::optional<MessageStateMap>& inverse, std::int64_t not_before);

// The message's current state of one kind. A missing message is a store error for read and flag
// and gives empty sets for containers and labels.
[[nodiscard]] Result<MessageState> current_state(db::Connection& conn, std::int64_t message_id, StateKind kind);

// Resolves a move's destination for the account. NotFound for a missing account or folder;
// NotConfigured "{role} folder"; InvalidArgument for a folder of another account, one that mail
// can't be moved into, or a label.
[[nodiscard]] Result<MovePlan> move_plan(WriteTx& tx, std::int64_t account_id, const Destination& destination);

}  // namespace outbox
}  // namespace velmorant
