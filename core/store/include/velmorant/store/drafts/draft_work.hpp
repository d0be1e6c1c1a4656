// The store side of the sync engine's draft task: the due saves, sends and deletions of an
// account, and the writes through which each outcome at the provider changes the draft, its
// message, its files and its outbox row. Also the start-up withdrawal of sends held across a long
// stop, and making every held send due before quitting. Inside the caller's writer job.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmorant/store/sync/draft_load.hpp"
#include "velmorant/store/drafts/draft_edit.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// One item of due draft work as the draft task dispatches it.
struct DueDraftWork {
  std::int64_t mutation = 0;
  std::string kind;  // "draft_save", "draft_send" or "draft_delete", as stored
  std::int64_t attempts = 0;
  std::optional<std::int64_t> draft;  // none when the message has no draft any more
  // The provider's handle of the draft and its id for the draft's message, once saved.
  std::optional<std::pair<std::string, std::string>> handle;
  friend bool operator==(const DueDraftWork&, const DueDraftWork&) = default;
};

namespace outbox {
// Drops a row the draft task has nothing to do for.
[[nodiscard]] Status delete_row(WriteTx& tx, std::int64_t mutation_id);
}  // namespace outbox

namespace drafts {

// How long a held send never attempted may be overdue at start-up and still go out.
inline constexpr std::int64_t kStaleSendMs = 86400000;
// The text of a send withdrawn at start-up.
inline constexpr std::string_view kNotSentYet = "Not sent yet";

// Up to `limit` of the account's draft rows that are due, oldest first: not behind an older
// unfinished row on the same message, and a send not while a file of its draft is uploading or
// waiting to. A row whose stored JSON cannot be read is set aside as failed with the reader's
// text and the selection goes on; a row without targets is left queued.
[[nodiscard]] Result<std::vector<DueDraftWork>> due_work(WriteTx& tx, std::int64_t account_id, std::uint32_t limit);

// The draft's message takes the provider's id `provider_message_id`; a copy of that message that
// sync stored meanwhile is removed (its provider thread id kept), and the threads to refresh are
// added to `touched`.
[[nodiscard]] Status adopt_provider_message(WriteTx& tx, const DraftRecord& draft, std::string_view provider_message_id,
                                            std::set<std::int64_t>& touched);

// Keeps the provider's handle of a draft during a save; the save itself is finished by
// record_saved. NotFound for an unknown draft.
[[nodiscard]] Status record_handle(WriteTx& tx, std::int64_t draft_id, const SavedDraft& saved);

// The provider deleted a discarded draft: the draft, its message and the row go.
[[nodiscard]] Status finish_discard(WriteTx& tx, std::int64_t mutation_id, std::int64_t draft_id);

// Makes every held send of every account due now; gives how many.
[[nodiscard]] Result<std::int64_t> flush_held_sends(WriteTx& tx);

// A save failed for good (or its source is gone): the row is given up and the draft shows the
// text. A draft held for sending has its send failed with the same text, since no save will
// upload what the send waits for.
[[nodiscard]] Status set_last_error(WriteTx& tx, std::int64_t mutation_id, std::int64_t draft_id,
                                    std::string_view text);

// A send failed for good: the row is given up (the message goes back to Drafts), the draft is
// failed with the text, the archive queued with it is undone and the stored sent body is stale.
[[nodiscard]] Status send_failed(WriteTx& tx, std::int64_t mutation_id, std::int64_t draft_id, std::string_view text);

// The Message-ID (without angle brackets) that the provider says a sent copy of the draft carries
// becomes its message's own, unless it has one: a copy the sync stores later is known by it.
[[nodiscard]] Status note_copy_message_id(WriteTx& tx, std::int64_t draft_id, std::string_view rfc_message_id);

// The draft task is sending the draft.
[[nodiscard]] Status mark_sending(WriteTx& tx, std::int64_t draft_id);

// The provider no longer has the draft: the next save creates it anew.
[[nodiscard]] Status forget_provider_handle(WriteTx& tx, std::int64_t draft_id);

// Sets the upload state of the draft's files, leaving failed ones failed.
[[nodiscard]] Status set_attachment_states(WriteTx& tx, std::int64_t draft_id, std::string_view state);

// At start-up: sends held across a stop, never attempted and overdue by more than a day, are
// undone and their drafts failed with "Not sent yet". Gives how many.
[[nodiscard]] Result<std::int64_t> recover_stale_sends(WriteTx& tx);

}  // namespace drafts
}  // namespace velmorant
