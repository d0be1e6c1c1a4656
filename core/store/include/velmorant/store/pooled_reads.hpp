// The store's reads as the core service, the sync service and the sync engine call them: each
// takes one reader connection of the pool, runs its query and gives the connection back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/container_reads.hpp"
#include "velmorant/store/content_reads.hpp"
#include "velmorant/store/error.hpp"
#include "velmorant/store/read.hpp"
#include "velmorant/store/sync_reads.hpp"

namespace velmorant::read {

[[nodiscard]] Result<std::vector<SidebarLabelRow>> sidebar_labels(ReaderPool& pool, std::int64_t account_id);
[[nodiscard]] Result<std::vector<ContainerRow>> containers_of_account(ReaderPool& pool, std::int64_t account_id);
[[nodiscard]] Result<std::vector<LabelUsageRow>> label_usage(ReaderPool& pool, std::int64_t account_id);
[[nodiscard]] Result<bool> label_is_local(ReaderPool& pool, std::int64_t label_id);
[[nodiscard]] Result<std::optional<MessageRemoteRef>> message_remote_ref(ReaderPool& pool, std::int64_t message_id);
[[nodiscard]] Result<std::vector<std::int64_t>> message_ids_for_remote_ids(ReaderPool& pool, std::int64_t account_id,
                                                                           const std::vector<std::string>& remote_ids);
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

}  // namespace velmorant::read
