// Small facts the sync engine and the core service look up: a message's account and remote id,
// an account's last sync, a container's remote id, local ids of provider search hits, a sync
// scope's cursor; and the draft, send and outbox reads of the draft worker, the change replay,
// the sync status and the quit warning. A missing row is never a failure unless noted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/documents/compose_doc.hpp"
#include "velmorant/store/foundation/error.hpp"

namespace velmorant {

struct MessageRemoteRef {
  std::int64_t account_id = 0;
  std::string remote_id;
  friend bool operator==(const MessageRemoteRef&, const MessageRemoteRef&) = default;
};

// A send given up without knowing whether it went out ends failed with this text on its entry
// and its draft: it is counted apart from the changes that failed, since it may have been sent,
// and only until its fate is known or the user has acted on it: a sent copy of its message is
// stored in Sent (its draft then becomes the sent message, `drafts::settle_found_sends`), its
// draft is sent again or discarded (or is gone).
inline constexpr std::string_view kUnconfirmedSendText =
    "This message may not have been sent. If it isn't in Sent, open it in Drafts and send it again.";

// A send given up unconfirmed whose sent copy the store now holds, its draft untouched since.
struct FoundSend {
  std::int64_t entry_id = 0;
  std::int64_t draft_id = 0;
  std::string copy_remote_id;
  bool own = false;  // the copy is the draft's own message
  friend bool operator==(const FoundSend&, const FoundSend&) = default;
};

struct OutboxCounts {
  std::uint32_t pending = 0;  // queued or in flight
  std::uint32_t failed = 0;   // failed, less the sends given up unconfirmed
  std::uint32_t unconfirmed = 0;  // sends given up without knowing whether they went out
  friend bool operator==(const OutboxCounts&, const OutboxCounts&) = default;
};

namespace queries {

[[nodiscard]] Result<std::optional<MessageRemoteRef>> message_remote_ref(db::Connection& conn,
                                                                        std::int64_t message_id);
// The latest sync time over the account's scopes; nothing without one.
[[nodiscard]] Result<std::optional<std::int64_t>> last_synced_at(db::Connection& conn, std::int64_t account_id);
[[nodiscard]] Result<std::optional<std::string>> container_remote_id(db::Connection& conn, std::int64_t container_id);
// The local ids of the account's messages with these remote ids, in the given order; unknown
// remote ids are skipped and a repeated one gives its id again.
[[nodiscard]] Result<std::vector<std::int64_t>> message_ids_by_remote_id(db::Connection& conn,
                                                                         std::int64_t account_id,
                                                                         const std::vector<std::string>& remote_ids);
// Those of `message_ids` whose message is stored without a body, in the given order.
[[nodiscard]] Result<std::vector<std::int64_t>> ids_without_body(db::Connection& conn,
                                                                 const std::vector<std::int64_t>& message_ids);
// Nothing for an unknown scope and for a stored scope without a cursor.
[[nodiscard]] Result<std::optional<std::string>> sync_cursor(db::Connection& conn, std::int64_t account_id,
                                                            std::string_view scope);

// Queued or in-flight sends over all accounts.
[[nodiscard]] Result<std::uint32_t> sends_in_flight(db::Connection& conn);
// Whether a provider's report of a draft message must not overwrite the local draft: it echoes
// the store's own last save, the draft was edited since, or it is held, sending or discarded.
[[nodiscard]] Result<bool> draft_echo_check(db::Connection& conn, std::int64_t account_id,
                                            std::string_view provider_message_id,
                                            std::optional<std::string_view> provider_version);
[[nodiscard]] Result<std::optional<std::int64_t>> draft_id_of_message(db::Connection& conn, std::int64_t message_id);
// The provider's opaque bytes; nothing when NULL. A missing draft is a store error.
[[nodiscard]] Result<std::optional<std::vector<std::uint8_t>>> draft_provider_state(db::Connection& conn,
                                                                                   std::int64_t draft_id);
// NotFound without the account.
[[nodiscard]] Result<bool> signature_not_offered(db::Connection& conn, std::int64_t account_id);
// The account's signature; an empty document when it has none. NotFound without the account.
[[nodiscard]] Result<ComposeDoc> account_signature(db::Connection& conn, std::int64_t account_id);
[[nodiscard]] Result<OutboxCounts> outbox_counts(db::Connection& conn, std::int64_t account_id);
// The remote id of the stored sent copy of the draft's message: a message of the account in its
// Sent folder that is no draft and no local one, either the draft's own message once the provider
// no longer calls it a draft, or another with the Message-ID the draft's message keeps; nothing
// without one (or without the draft).
[[nodiscard]] Result<std::optional<std::string>> sent_copy(db::Connection& conn, std::int64_t draft_id);
// The account's sends given up unconfirmed, their drafts still failed and not sent or discarded
// again since, whose sent copy is stored; oldest first.
[[nodiscard]] Result<std::vector<FoundSend>> found_sends(db::Connection& conn, std::int64_t account_id);
// The earliest time a queued draft change of the account may run: not behind an older unfinished
// draft change of the same message, and a send not while an upload of its draft is unfinished.
[[nodiscard]] Result<std::optional<std::int64_t>> next_draft_due(db::Connection& conn, std::int64_t account_id);
// The earliest time of the account's queued changes that are not draft changes.
[[nodiscard]] Result<std::optional<std::int64_t>> next_change_due(db::Connection& conn, std::int64_t account_id);
// Whether a later unfinished change of this kind names the same label.
[[nodiscard]] Result<bool> label_op_pending(db::Connection& conn, std::int64_t mutation_id, std::string_view kind,
                                            std::int64_t label_id);

}  // namespace queries
}  // namespace velmorant
