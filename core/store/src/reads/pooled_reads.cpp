#include "velmorant/store/reads/pooled_reads.hpp"

#include <algorithm>

namespace velmorant::read {

#define VL_POOLED(call) with_reader(pool, [&](db::Connection& conn) { return call; })

Result<std::vector<SidebarLabelRow>> sidebar_labels(ReaderPool& pool, std::int64_t account_id) {
  return VL_POOLED(queries::sidebar_label_rows(conn, account_id));
}
namespace {
// Inbox, Snoozed, Drafts, Sent, Archive, Junk, Trash, then the folders without a role.
int role_rank(const std::optional<ContainerRole>& role) {
  if (!role) return 7;
  switch (*role) {
    case ContainerRole::inbox: return 0;
    case ContainerRole::snoozed: return 1;
    case ContainerRole::drafts: return 2;
    case ContainerRole::sent: return 3;
    case ContainerRole::archive: return 4;
    case ContainerRole::junk: return 5;
    case ContainerRole::trash: return 6;
  }
  return 7;
}
}  // namespace

Result<std::vector<ContainerRow>> containers_of_account(ReaderPool& pool, std::int64_t account_id) {
  auto rows = VL_POOLED(queries::container_rows(conn, account_id));
  if (!rows) return rows;
  // The query gives role folders first, each group by name; folders of equal rank keep that order.
  std::stable_sort(rows->begin(), rows->end(),
                   [](const ContainerRow& a, const ContainerRow& b) { return role_rank(a.role) < role_rank(b.role); });
  return rows;
}
Result<std::vector<LabelUsageRow>> label_usage(ReaderPool& pool, std::int64_t account_id) {
  return VL_POOLED(queries::label_usage(conn, account_id));
}
Result<bool> label_is_local(ReaderPool& pool, std::int64_t label_id) {
  return VL_POOLED(queries::label_has_scope(conn, label_id));
}
Result<std::optional<MessageRemoteRef>> message_remote_ref(ReaderPool& pool, std::int64_t message_id) {
  return VL_POOLED(queries::message_remote_ref(conn, message_id));
}
Result<std::vector<std::int64_t>> message_ids_for_remote_ids(ReaderPool& pool, std::int64_t account_id,
                                                             const std::vector<std::string>& remote_ids) {
  return VL_POOLED(queries::message_ids_by_remote_id(conn, account_id, remote_ids));
}
Result<std::vector<std::int64_t>> ids_without_body(ReaderPool& pool, const std::vector<std::int64_t>& message_ids) {
  return VL_POOLED(queries::ids_without_body(conn, message_ids));
}
Result<std::optional<MessageHtmlRow>> message_html(ReaderPool& pool, std::int64_t message_id) {
  return VL_POOLED(queries::message_html_row(conn, message_id));
}
Result<std::vector<AttachmentRecord>> attachments_of_message(ReaderPool& pool, std::int64_t message_id) {
  return VL_POOLED(queries::attachment_rows(conn, message_id));
}
Result<std::optional<AttachmentSource>> attachment_remote_ref(ReaderPool& pool, std::int64_t attachment_id) {
  return VL_POOLED(queries::attachment_fetch_ref(conn, attachment_id));
}
Result<std::vector<AttachmentFetchRef>> attachments_to_fetch(ReaderPool& pool, std::int64_t account_id,
                                                             std::int64_t since, std::uint64_t max_size,
                                                             std::uint32_t limit) {
  return VL_POOLED(queries::attachments_to_fetch(conn, account_id, since, max_size, limit));
}
Result<std::optional<std::string>> container_remote_id(ReaderPool& pool, std::int64_t container_id) {
  return VL_POOLED(queries::container_remote_id(conn, container_id));
}
Result<std::optional<std::string>> sync_cursor(ReaderPool& pool, std::int64_t account_id, std::string_view scope) {
  return VL_POOLED(queries::sync_cursor(conn, account_id, scope));
}
Result<std::optional<std::int64_t>> last_synced_at(ReaderPool& pool, std::int64_t account_id) {
  return VL_POOLED(queries::last_synced_at(conn, account_id));
}
Result<OutboxCounts> outbox_counts(ReaderPool& pool, std::int64_t account_id) {
  return VL_POOLED(queries::outbox_counts(conn, account_id));
}
Result<std::optional<std::int64_t>> next_change_due(ReaderPool& pool, std::int64_t account_id) {
  return VL_POOLED(queries::next_change_due(conn, account_id));
}
Result<std::optional<std::int64_t>> next_draft_due(ReaderPool& pool, std::int64_t account_id) {
  return VL_POOLED(queries::next_draft_due(conn, account_id));
}

Result<std::optional<ThreadSummary>> thread_summary(ReaderPool& pool, std::int64_t thread_id) {
  return VL_POOLED(summary::load_summary(conn, thread_id));
}

#undef VL_POOLED

}  // namespace velmorant::read
