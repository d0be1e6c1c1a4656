// Applying what the sync engine learnt from a provider about an account's messages: one page of
// a folder listing, a change feed, a resync walk or single lookups. A page is applied inside the
// caller's writer job, so it is kept whole or not at all. Every per-message write is guarded, so
// a page that holds nothing new writes nothing (the feed's cursor aside).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/sync/remote_message.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// A feed position saved with the page it covers.
struct FeedCursor {
  std::string scope;
  std::string cursor;

  friend bool operator==(const FeedCursor&, const FeedCursor&) = default;
};

// One page of provider changes for one account.
struct FolderChanges {
  std::vector<RemoteMessage> messages;  // new or changed, in the provider's order
  std::vector<FlagChange> flag_changes;  // state-only changes of stored messages
  std::vector<std::string> removed;      // remote ids the provider no longer has
  std::vector<std::string> stale_bodies;  // remote ids whose stored body is out of date
  std::optional<FeedCursor> cursor;
  std::optional<std::string> resync_scope;  // set while a resync walk runs
  std::int64_t account = 0;
  // Stored messages are left exactly as they are and flag changes are ignored; only unknown
  // messages are inserted (server search results).
  bool insert_only = false;
};

namespace messages {

// The search texts of a message's addresses: "name email" per address (the name empty when there
// is none), joined by ", ".
struct AddressTexts {
  std::optional<std::string> from;  // none without a sender
  std::string to;

  friend bool operator==(const AddressTexts&, const AddressTexts&) = default;
};
[[nodiscard]] AddressTexts text_addresses(const RemoteMessage& message);

}  // namespace messages

namespace apply {

// Applies one page: inserts unknown messages, updates known ones, applies state-only changes,
// deletes removed messages (keeping local drafts and messages with local changes), marks stale
// bodies, records resync marks, lays queued local changes back over the provider's state, settles
// acknowledged ones, refreshes every touched thread once and saves the cursor last.
// NotFound when the account does not exist.
[[nodiscard]] Status apply_folder_changes(WriteTx& tx, const FolderChanges& changes);

// The ids of `remote_ids` whose message in the account has no local change (a queued, in-flight
// or acknowledged outbox row naming it, or a draft), in the same order; ids with no stored
// message are kept.
[[nodiscard]] Result<std::vector<std::string>> has_local_changes(WriteTx& tx, std::int64_t account_id,
                                                                 std::vector<std::string> remote_ids);

// Stores headers fetched later for the account's message with this remote id; gives the message
// id, or nothing when no such message is stored.
[[nodiscard]] Result<std::optional<std::int64_t>> apply_headers_by_remote_id(WriteTx& tx, std::int64_t account_id,
                                                                             std::string_view remote_id,
                                                                             const MessageHeaders& headers);

}  // namespace apply
}  // namespace velmorant
