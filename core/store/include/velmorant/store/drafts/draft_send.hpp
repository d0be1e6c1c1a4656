// Sending and discarding drafts. A send takes effect in the store at once (the message moves from
// Drafts to Sent with its final body) and is queued behind a hold during which undo puts
// everything back; the thread may be archived with it. A discard takes the message out of every
// folder and deletes it at the provider two seconds later unless undone. Inside the caller's
// writer job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmorant/store/documents/compose_doc.hpp"
#include "velmorant/store/sync/draft_load.hpp"
#include "velmorant/store/drafts/draft_edit.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant::drafts {

// How long a discarded draft waits before the provider deletes it.
inline constexpr std::int64_t kDiscardDelayMs = 2000;

// Stores the final edit, moves the draft's message to Sent with its rendered body, makes its
// save due now and queues the send `hold_ms` from now; with `archive`, the thread's other
// messages are archived no earlier than the send. Gives the send's undo token.
// InvalidArgument "this draft is already being sent" unless the draft is being edited, "add a
// recipient first" without any recipient; NotConfigured "{role} folder" without Sent or Drafts.
[[nodiscard]] Result<std::string> queue_send(WriteTx& tx, std::int64_t draft_id, const ComposeEdit& edit, bool archive,
                                             std::int64_t hold_ms);

// The draft's side of undoing its send or discard, after the outbox has put its message back: the
// draft is being edited again, without archive on send (the archive queued with it is undone), and
// its stored sent body is stale. A message without a draft changes nothing.
[[nodiscard]] Status undo_send(WriteTx& tx, std::int64_t message_id);

// Takes the draft's message out of every folder and queues its deletion at the provider; gives
// the undo token. InvalidArgument "this draft is being sent" unless the draft is being edited.
[[nodiscard]] Result<std::string> discard_draft(WriteTx& tx, std::int64_t draft_id);

// The provider sent the draft. With its id for the sent message the message stays as an ordinary
// sent message and the send is acknowledged; without one the message goes.
[[nodiscard]] Status finish_send(WriteTx& tx, std::int64_t mutation_id, std::int64_t draft_id,
                                 const std::optional<std::string>& provider_message_id);

// What became of a send whose outcome the provider could not tell.
enum class UnknownSend { sent, failed, open };

// A send the provider could not confirm either way: its draft's message first keeps the
// Message-ID the provider named for its sent copy (`message_id`); when the store holds that copy
// (`queries::sent_copy`) the send is finished as sent with the copy's id, else with `give_up` it
// fails with that text, else it stays open. One transaction, so a copy the sync stores meanwhile
// is never missed.
[[nodiscard]] Result<UnknownSend> settle_unknown_send(WriteTx& tx, std::int64_t mutation_id, std::int64_t draft_id,
                                                      const std::optional<std::string>& message_id,
                                                      const std::optional<std::string>& give_up);

// Each send of the account given up unconfirmed whose sent copy the store now holds, its draft
// untouched since, is sent after all: a copy that is the draft's own message is the sent message
// (as `finish_send` leaves it), and beside a copy of its own the draft's message goes. Run after
// the provider's changes are stored.
[[nodiscard]] Status settle_found_sends(WriteTx& tx, std::int64_t account_id);

// The document the provider sends: the draft's own signature joined on when its switch is on.
[[nodiscard]] ComposeDoc send_document(const DraftRecord& draft);

}  // namespace velmorant::drafts
