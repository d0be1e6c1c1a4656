#include "velmorant/store/ai/content_reads.hpp"

#include <limits>

#include "velmorant/store/foundation/read_rows.hpp"
#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/ai/summary.hpp"

namespace velmorant {

namespace {

constexpr std::int64_t kBodyComplete = 2;
constexpr std::int64_t kEarlierMessages = 5;

Result<AttachmentFetchRef> fetch_ref_from_sql(const db::Statement& st) {
  auto id = st.get_int64(0);
  if (!id) return std::unexpected(id.error());
  auto message = st.get_text(1);
  if (!message) return std::unexpected(message.error());
  auto attachment = st.get_text(2);
  if (!attachment) return std::unexpected(attachment.error());
  return AttachmentFetchRef{*id, std::move(*message), std::move(*attachment)};
}

Result<std::vector<AttachmentFetchRef>> collect_fetch_refs(db::Statement& st) {
  return db::collect(st, fetch_ref_from_sql);
}

}  // namespace

namespace queries {

Result<std::vector<AiWorkItem>> ai_work_batch(db::Connection& conn, std::uint32_t n, std::int64_t now,
                                              std::int64_t lane) {
  constexpr std::string_view kFresh =
      "SELECT message_id, task, lane, attempts FROM ai_work\n"
      " WHERE lane = ?1 AND not_before IS NULL\n"
      " ORDER BY received_at DESC, message_id DESC LIMIT ?2";
  constexpr std::string_view kDue =
      "SELECT message_id, task, lane, attempts FROM ai_work\n"
      " WHERE lane = ?1 AND not_before IS NOT NULL AND not_before <= ?2\n"
      " ORDER BY not_before LIMIT ?3";
  std::vector<AiWorkItem> out;
  out.reserve(n);
  auto fresh = ai_work::collect_work_rows(conn, kFresh, lane, static_cast<std::int64_t>(n));
  if (!fresh) return std::unexpected(fresh.error());
  out.insert(out.end(), fresh->begin(), fresh->end());
  if (out.size() >= n) return out;
  auto due = ai_work::collect_work_rows(conn, kDue, lane, now, static_cast<std::int64_t>(n - out.size()));
  if (!due) return std::unexpected(due.error());
  out.insert(out.end(), due->begin(), due->end());
  return out;
}

Result<std::vector<AiWorkItem>> ai_work_for_thread(db::Connection& conn, std::uint32_t n, std::int64_t thread_id,
                                                   std::int64_t now, AiWorkTask task) {
  constexpr std::string_view kSql =
      "SELECT w.message_id, w.task, w.lane, w.attempts\n"
      "  FROM message m JOIN ai_work w ON w.message_id = m.id\n"
      " WHERE m.thread_id = ?1 AND w.task = ?2\n"
      "   AND (w.not_before IS NULL OR w.not_before <= ?3)\n"
      " ORDER BY m.date DESC LIMIT ?4";
  return ai_work::collect_work_rows(conn, kSql, thread_id, ai_work::task_word(task), now,
                                    static_cast<std::int64_t>(n));
}

Result<double> model_int8_scale(db::Connection& conn, std::int64_t model_id) {
  constexpr std::string_view kSql = "SELECT int8_scale FROM embedding_model WHERE id = ?1 AND active = 1";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, model_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(CoreError::store("Query returned no rows"));
  return st->get_real(0);
}

Result<std::optional<SummaryInput>> summary_input_rows(db::Connection& conn, std::int64_t message_id) {
  constexpr std::string_view kMessage =
      "SELECT m.thread_id, m.date, m.subject, m.sender, t.body\n"
      "  FROM message m LEFT JOIN message_text t ON t.id = m.id WHERE m.id = ?1";
  constexpr std::string_view kEarlier =
      "SELECT m.subject, t.body FROM message m JOIN message_text t ON t.id = m.id\n"
      " WHERE m.thread_id = ?1 AND m.is_draft = 0 AND t.body IS NOT NULL\n"
      "   AND (m.date < ?2 OR (m.date = ?2 AND m.id < ?3))\n"
      " ORDER BY m.date DESC, m.id DESC LIMIT ?4";
  constexpr std::string_view kExisting =
      "SELECT content_hash, model, prompt_ver, reported != 0 FROM summary WHERE message_id = ?1";

  SummaryInput in;
  std::int64_t thread_id = 0;
  std::int64_t date = 0;
  {
    auto st = conn.prepare(kMessage);
    if (!st) return std::unexpected(st.error());
    st->bind(1, message_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<SummaryInput>{};
    auto thread = st->get_int64(0);
    if (!thread) return std::unexpected(thread.error());
    auto d = st->get_int64(1);
    if (!d) return std::unexpected(d.error());
    auto subject = st->get_opt_text(2);
    if (!subject) return std::unexpected(subject.error());
    auto sender = st->get_opt_text(3);
    if (!sender) return std::unexpected(sender.error());
    auto body = st->get_opt_text(4);
    if (!body) return std::unexpected(body.error());
    thread_id = *thread;
    date = *d;
    in.subject = std::move(*subject);
    in.sender = std::move(*sender);
    in.body = std::move(*body);
  }
  auto latest = threads::latest_received_message(conn, thread_id);
  if (!latest) return std::unexpected(latest.error());
  in.latest = *latest && **latest == message_id;
  {
    auto st = conn.prepare(kEarlier);
    if (!st) return std::unexpected(st.error());
    st->bind_all(thread_id, date, message_id, kEarlierMessages);
    auto earlier = db::collect(*st, [](const db::Statement& r) -> Result<EarlierMessage> {
      auto subject = r.get_opt_text(0);
      if (!subject) return std::unexpected(subject.error());
      auto body = r.get_text(1);
      if (!body) return std::unexpected(body.error());
      return EarlierMessage{std::move(*subject), std::move(*body)};
    });
    if (!earlier) return std::unexpected(earlier.error());
    in.earlier = std::move(*earlier);
  }
  {
    auto st = conn.prepare(kExisting);
    if (!st) return std::unexpected(st.error());
    st->bind(1, message_id);
    auto existing = rows::next_row<ExistingSummary>(*st, [](const db::Statement& r) -> Result<ExistingSummary> {
      auto hash = r.get_text(0);
      if (!hash) return std::unexpected(hash.error());
      auto model = r.get_text(1);
      if (!model) return std::unexpected(model.error());
      auto prompt = r.get_text(2);
      if (!prompt) return std::unexpected(prompt.error());
      auto reported = r.get_bool(3);
      if (!reported) return std::unexpected(reported.error());
      return ExistingSummary{std::move(*hash), std::move(*model), std::move(*prompt), *reported};
    });
    if (!existing) return std::unexpected(existing.error());
    in.existing = std::move(*existing);
  }
  auto reported = summary::thread_summaries_hidden(conn, thread_id);
  if (!reported) return std::unexpected(reported.error());
  in.thread_reported = *reported;
  return std::optional<SummaryInput>(std::move(in));
}

Result<std::optional<std::string>> inline_image_blob(db::Connection& conn, std::int64_t message_id,
                                                    std::string_view content_id) {
  constexpr std::string_view kSql =
      "SELECT sha256 FROM attachment WHERE message_id = ?1 AND content_id = ?2 AND sha256 IS NOT NULL LIMIT 1";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind_all(message_id, content_id);
  return db::next_text(*st);
}

Result<std::optional<MessageHtmlRow>> message_html_row(db::Connection& conn, std::int64_t message_id) {
  constexpr std::string_view kSql = "SELECT html, remote_images_blocked FROM message_html WHERE id = ?1";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, message_id);
  return rows::next_row<MessageHtmlRow>(*st, [](const db::Statement& s) -> Result<MessageHtmlRow> {
    // The column is declared BLOB; the sanitiser's output is stored as text or bytes.
    std::string html;
    if (s.column_type(0) == 4 /* SQLITE_BLOB */) {
      auto bytes = s.blob(0);
      html.assign(bytes.begin(), bytes.end());
    } else {
      auto text = s.get_text(0);
      if (!text) return std::unexpected(text.error());
      html = std::move(*text);
    }
    auto blocked = rows::get_u32(s, 1);
    if (!blocked) return std::unexpected(blocked.error());
    return MessageHtmlRow{std::move(html), *blocked};
  });
}

Result<std::optional<AttachmentSource>> attachment_fetch_ref(db::Connection& conn, std::int64_t attachment_id) {
  constexpr std::string_view kSql =
      "SELECT m.account_id, m.remote_id, a.remote_id, a.sha256 FROM attachment a\n"
      "  JOIN message m ON m.id = a.message_id WHERE a.id = ?1";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, attachment_id);
  return rows::next_row<AttachmentSource>(*st, [](const db::Statement& s) -> Result<AttachmentSource> {
    auto account = s.get_int64(0);
    if (!account) return std::unexpected(account.error());
    auto message = s.get_text(1);
    if (!message) return std::unexpected(message.error());
    auto remote = s.get_opt_text(2);
    if (!remote) return std::unexpected(remote.error());
    auto sha = s.get_opt_text(3);
    if (!sha) return std::unexpected(sha.error());
    return AttachmentSource{*account, std::move(*message), remote->value_or(""), std::move(*sha)};
  });
}

Result<std::vector<AttachmentFetchRef>> attachments_to_fetch(db::Connection& conn, std::int64_t account_id,
                                                             std::int64_t oldest, std::uint64_t largest,
                                                             std::uint32_t limit) {
  constexpr std::string_view kSql =
      "SELECT a.id, m.remote_id, a.remote_id FROM attachment a JOIN message m ON m.id = a.message_id\n"
      " WHERE m.account_id = ?1 AND a.sha256 IS NULL AND m.date >= ?2 AND a.size <= ?3\n"
      "   AND a.remote_id IS NOT NULL ORDER BY m.date DESC LIMIT ?4";
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const auto cap = static_cast<std::int64_t>(largest > kMax ? kMax : largest);
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind_all(account_id, oldest, cap, static_cast<std::int64_t>(limit));
  return collect_fetch_refs(*st);
}

Result<std::vector<AttachmentRecord>> attachment_rows(db::Connection& conn, std::int64_t message_id) {
  constexpr std::string_view kSql =
      "SELECT id, remote_id, filename, mime, size, is_inline, content_id, sha256\n"
      "  FROM attachment WHERE message_id = ?1 ORDER BY id";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, message_id);
  return db::collect_attachment_rows(*st);
}

Result<std::optional<AttachmentFile>> attachment_file_row(db::Connection& conn, std::int64_t attachment_id) {
  constexpr std::string_view kSql = "SELECT filename, mime, sha256 FROM attachment WHERE id = ?1";
  constexpr std::string_view kDraftFileSql = "SELECT filename, mime, sha256 FROM draft_attachment WHERE id = ?1";
  const bool draft_file = is_draft_file_id(attachment_id);
  auto st = conn.prepare(draft_file ? kDraftFileSql : kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, draft_file ? draft_file_id(attachment_id) : attachment_id);
  return rows::next_row<AttachmentFile>(*st, [](const db::Statement& s) -> Result<AttachmentFile> {
    auto name = s.get_opt_text(0);
    if (!name) return std::unexpected(name.error());
    auto mime = s.get_opt_text(1);
    if (!mime) return std::unexpected(mime.error());
    auto sha = s.get_opt_text(2);
    if (!sha) return std::unexpected(sha.error());
    return AttachmentFile{name->value_or(""), mime->value_or(""), std::move(*sha)};
  });
}

Result<std::vector<AttachmentFetchRef>> demo_attachments_without_blob(db::Connection& conn,
                                                                      std::string_view cover_content_id) {
  constexpr std::string_view kSql =
      "SELECT a.id, m.remote_id, a.remote_id FROM attachment a JOIN message m ON m.id = a.message_id\n"
      " WHERE (a.content_id = ?1 OR a.remote_id IN (SELECT value FROM json_each(?2))) AND a.sha256 IS NULL"
      " ORDER BY a.id";
  auto st = conn.prepare_uncached(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind_all(cover_content_id, kDemoFileRemoteIds);
  return collect_fetch_refs(*st);
}

}  // namespace queries


}  // namespace velmorant
