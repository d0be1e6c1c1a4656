// The store's reads as the core service, the sync service and the sync engine call them: each
// takes one reader connection of the pool, runs its query and gives the connection back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmorant/store/accounts/container_reads.hpp"
#include "velmorant/store/ai/content_reads.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/read.hpp"
#include "velmorant/store/ai/summary.hpp"
#include "velmorant/store/sync/sync_reads.hpp"

namespace velmorant {

// Messages (or attachments) to fetch as (local id, provider id), in the order of their list.
using RemoteIdPairs = std::vector<std::pair<std::int64_t, std::string>>;

namespace read {

[[nodiscard]] Result<std::vector<SidebarLabelRow>> sidebar_labels(ReaderPool& pool, std::int64_t account_id);
// Inbox, Snoozed, Drafts, Sent, Archive, Junk, Trash, then the folders without a role by name.
[[nodiscard]] Result<std::vector<ContainerRow>> containers_of_account(ReaderPool& pool, std::int64_t account_id);
[[nodiscard]] Result<std::vector<LabelUsageRow>> label_usage(ReaderPool& pool, std::int64_t account_id);
[[nodiscard]] Result<bool> label_is_local(ReaderPool& pool, std::int64_t label_id);
[[nodiscard]] Result<std::optional<MessageRemoteRef>> message_remote_ref(ReaderPool& pool, std::int64_t message_id);
[[nodiscard]] Result<std::vector<std::int64_t>> message_ids_for_remote_ids(ReaderPool& pool, std::int64_t account_id,
                                                                           const std::vector<std::string>& remote_ids);
[[nodiscard]] Result<std::vector<std::int64_t>> ids_without_body(ReaderPool& pool,
                                                                 const std::vector<std::int64_t>& message_ids);
[[nodiscard]] Result<std::optional<MessageHtmlRow>> message_html(ReaderPool& pool, std::int64_t message_id);
[[nodiscard]] Result<std::vector<AttachmentRecord>> attachments_of_message(ReaderPool& pool, std::int64_t message_id);
[[nodiscard]] Result<std::optional<AttachmentSource>> attachment_remote_ref(ReaderPool& pool,
                                                                           std::int64_t attachment_id);
[[nodiscard]] Result<std::vector<AttachmentFetchRef>> attachments_to_fetch(ReaderPool& pool, std::int64_t account_id,
                                                                           std::int64_t since, std::uint64_t max_size,
                                                                           std::uint32_t limit);
[[nodiscard]] Result<std::optional<std::string>> container_remote_id(ReaderPool& pool, std::int64_t container_id);
[[nodiscard]] Result<std::optional<std::string>> sync_cursor(ReaderPool& pool, std::int64_t account_id,
                                                            std::string_view scope);
[[nodiscard]] Result<std::optional<std::int64_t>> last_synced_at(ReaderPool& pool, std::int64_t account_id);
[[nodiscard]] Result<OutboxCounts> outbox_counts(ReaderPool& pool, std::int64_t account_id);
[[nodiscard]] Result<std::optional<std::int64_t>> next_change_due(ReaderPool& pool, std::int64_t account_id);
[[nodiscard]] Result<std::optional<std::int64_t>> next_draft_due(ReaderPool& pool, std::int64_t account_id);

// The account's label catalogue: labels not pending deletion and label groups, each by position,
// name, id.
[[nodiscard]] Result<LabelCatalogRows> label_list(ReaderPool& pool, std::int64_t account_id);
// What a summary of the message is made from; nothing when the message does not exist.
[[nodiscard]] Result<std::optional<SummaryInput>> summary_inputs(ReaderPool& pool, std::int64_t message_id);
// The thread's shown labels in label order; empty for an unknown thread.
[[nodiscard]] Result<std::vector<std::int64_t>> thread_labels(ReaderPool& pool, std::int64_t thread_id);
// Each label shown on at least one of the threads, ascending, with how many of them show it.
[[nodiscard]] Result<std::vector<std::pair<std::int64_t, std::uint32_t>>> label_uses(
    ReaderPool& pool, const std::vector<std::int64_t>& thread_ids);

// What the thread shows of its newest received message's summary; nothing when it has none or
// the user reported or hid it.
[[nodiscard]] Result<std::optional<ThreadSummary>> thread_summary(ReaderPool& pool, std::int64_t thread_id);

// What the header backfill fetches next. Each list comes with a count of the same messages; the
// lists are newest first and at most `limit` long. Messages that exist only locally ("local:"
// remote ids) are never listed.
//
// Messages without a full body dated `cutoff` or later, and drafts of any date.
[[nodiscard]] Result<std::uint64_t> count_bodies_to_fetch(ReaderPool& pool, std::int64_t account_id,
                                                          std::int64_t cutoff);
[[nodiscard]] Result<RemoteIdPairs> bodies_to_fetch(ReaderPool& pool, std::int64_t account_id, std::int64_t cutoff,
                                                    std::uint32_t limit);
// Messages whose recipient, threading and triage headers are not all stored, leaving out those a
// body step fetches with their headers: without a full body and dated `cutoff` or later, drafts,
// or in the Inbox.
[[nodiscard]] Result<std::uint64_t> count_headers_to_fetch(ReaderPool& pool, std::int64_t account_id,
                                                           std::int64_t cutoff);
[[nodiscard]] Result<RemoteIdPairs> headers_to_fetch(ReaderPool& pool, std::int64_t account_id, std::int64_t cutoff,
                                                     std::uint32_t limit);
// Inbox messages (not drafts) without a full body dated before `before`.
[[nodiscard]] Result<std::uint64_t> count_old_inbox_bodies_to_fetch(ReaderPool& pool, std::int64_t account_id,
                                                                    std::int64_t before);
[[nodiscard]] Result<RemoteIdPairs> old_inbox_bodies_to_fetch(ReaderPool& pool, std::int64_t account_id,
                                                              std::int64_t before, std::uint32_t limit);
// Attachments `attachments_to_fetch` lists, counted.
[[nodiscard]] Result<std::uint64_t> count_attachments_to_fetch(ReaderPool& pool, std::int64_t account_id,
                                                               std::int64_t since, std::uint64_t max_size);
// Every message of the account.
[[nodiscard]] Result<std::uint64_t> count_messages(ReaderPool& pool, std::int64_t account_id);
// For each thread in the given order, its messages without a full body, newest first; one reader
// per thread, so the joined list is not one snapshot. The first failure ends it with no list.
[[nodiscard]] Result<RemoteIdPairs> thread_bodies_to_fetch(ReaderPool& pool, const std::vector<std::int64_t>& thread_ids);
// The account's messages with these remote ids, by local id.
[[nodiscard]] Result<RemoteIdPairs> messages_by_remote_ids(ReaderPool& pool, std::int64_t account_id,
                                                           const std::vector<std::string>& remote_ids);

}  // namespace read
}  // namespace velmorant
