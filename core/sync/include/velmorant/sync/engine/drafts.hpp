// The draft worker: an account's queued draft saves, sends and deletions reach the provider in the
// order they were queued, one entry at a time, each marked in flight before the provider hears of
// it. A save uploads the draft as it is now; a send is confirmed through `send_state` before any
// attempt after the first, so a draft is never sent twice; a deletion finishes once the provider
// no longer has the draft.
//
// Every outcome ends the entry: saved (gone), re-queued with back-off, or failed with a text the
// composer shows. An entry this worker marked but could not settle (a store error between) is put
// back in the queue at the start of the next pass, as the next store open would.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "velmorant/store/drafts/draft_work.hpp"
#include "velmorant/store/sync/sync_reads.hpp"
#include "velmorant/sync/engine/feeds.hpp"

namespace velmorant::engine {

inline constexpr std::uint32_t kDraftBatch = 10;
// An unconfirmed send is asked about again no sooner than this.
inline constexpr std::int64_t kSendDeferMs = 30'000;
// How long after a send went out its outcome may stay unconfirmed: past it, without the sent copy
// found or the draft proven unsent, the send is given up and the user told it may not have gone.
inline constexpr std::int64_t kSendSettleMs = 480'000;

inline constexpr std::string_view kCannotSend = "This account can't send mail.";
inline constexpr std::string_view kNotSaved = "This draft couldn't be saved to the server, so it wasn't sent.";
inline constexpr std::string_view kStateUnknown = "send state unknown";
// The status counts a send given up with this text apart from the changes that failed.
inline constexpr std::string_view kNotConfirmed = kUnconfirmedSendText;
inline constexpr std::string_view kSourceGone = "The original message is gone. Send as a new message?";
inline constexpr std::string_view kDraftGoneRemote = "draft no longer on the provider";

// What an attempt after the first does with the provider's `send_state` answer, `since_send_ms`
// after the last send went out, the draft saved as `saved_version`. Sent again only on evidence:
// the draft still there, unchanged, for at least the answer's `quiet_ms`; never on a guess.
// Given up without it once `bound_ms` has passed (`kSendSettleMs`, unless a test's service is
// given another).
enum class SendConfirm : std::uint8_t { finish, send_again, defer, give_up };
[[nodiscard]] SendConfirm confirm_send(const SendState& answer, std::int64_t since_send_ms,
                                       const std::optional<std::string>& saved_version,
                                       std::int64_t bound_ms = kSendSettleMs);

// One entry of each kind. Success means the entry was settled (which includes failures recorded on
// the draft); an error ends the worker's pass.
[[nodiscard]] Awaitable<EngineStatus> save_draft(WorkerRef worker, DueDraftWork entry, WritePermit permit);
[[nodiscard]] Awaitable<EngineStatus> send_draft(WorkerRef worker, DueDraftWork entry);
[[nodiscard]] Awaitable<EngineStatus> delete_draft(WorkerRef worker, DueDraftWork entry, WritePermit permit);

// The draft send failed for good: one "send_failed" report, then the entry is failed, the draft
// shows `text` and an archive queued with the send is undone.
[[nodiscard]] Awaitable<EngineStatus> fail_draft_send(WorkerRef worker, std::int64_t entry_id, std::int64_t draft_id,
                                                      std::string text);

// One pass: the wait before the next (none: at once) or the error that ended it. `stranded` holds
// the entries this task marked and could not settle.
[[nodiscard]] Awaitable<EngineResult<std::optional<Millis>>> draft_pass(WorkerRef worker, WritePermit permit,
                                                                        std::shared_ptr<std::set<std::int64_t>> stranded);

}  // namespace velmorant::engine
