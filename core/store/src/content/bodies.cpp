#include "velmorant/store/content/bodies.hpp"

#include <charconv>
#include <string_view>

#include "velmorant/sanitize/prepare.hpp"
#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/ai/ai_work_queue.hpp"
#include "velmorant/store/content/attachments.hpp"
#include "velmorant/store/content/stored_headers.hpp"
#include "velmorant/store/sync/provider_state.hpp"
#include "velmorant/store/content/text_index.hpp"
#include "velmorant/store/threads/threading.hpp"

namespace velmorant {
namespace {

std::string preview(std::string_view text, const std::optional<std::string>& subject) {
  std::optional<std::string_view> s;
  if (subject) s = *subject;
  return prepare::prepare_body(text, s).snippet;
}

}  // namespace

Result<std::optional<std::int64_t>> set_body(WriteTx& tx, std::int64_t account_id, const StoredBody& body) {
  // The message and what the later steps need of it, read once: its thread, subject (the preview
  // leaves it out), date (the recipients' contact times) and whether it is in Sent.
  constexpr std::string_view kFind =
      "SELECT m.id, m.thread_id, m.subject, m.date,\n"
      "       EXISTS(SELECT 1 FROM message_container mc JOIN container k ON k.id = mc.container_id\n"
      "              WHERE mc.message_id = m.id AND k.role = 'sent')\n"
      "  FROM message m WHERE m.account_id = ?1 AND m.remote_id = ?2";
  constexpr std::string_view kHtml =
      "INSERT INTO message_html(id, html, fetched_at, remote_images_blocked) VALUES (?1, ?2, ?3, ?4)\n"
      "ON CONFLICT(id) DO UPDATE SET html = excluded.html, fetched_at = excluded.fetched_at,\n"
      "remote_images_blocked = excluded.remote_images_blocked";
  constexpr std::string_view kState =
      "UPDATE message SET body_state = ?2, snippet = CASE WHEN ?3 = '' THEN snippet ELSE ?3 END WHERE id = ?1";

  std::int64_t id = 0;
  std::int64_t thread = 0;
  std::optional<std::string> subject;
  std::int64_t date = 0;
  bool in_sent = false;
  {
    auto st = tx.conn.prepare(kFind);
    if (!st) return std::unexpected(st.error());
    st->bind(1, account_id).bind(2, body.remote_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::int64_t>{};
    auto found = st->get_int64(0);
    if (!found) return std::unexpected(found.error());
    auto thread_id = st->get_int64(1);
    if (!thread_id) return std::unexpected(thread_id.error());
    auto stored_subject = st->get_opt_text(2);
    if (!stored_subject) return std::unexpected(stored_subject.error());
    auto stored_date = st->get_int64(3);
    if (!stored_date) return std::unexpected(stored_date.error());
    auto sent = st->get_bool(4);
    if (!sent) return std::unexpected(sent.error());
    id = *found;
    thread = *thread_id;
    subject = std::move(*stored_subject);
    date = *stored_date;
    in_sent = *sent;
  }

  if (auto ran = tx.conn.execute(kHtml, id, body.html, tx.now, body.remote_images_blocked); !ran) {
    return std::unexpected(ran.error());
  }
  const std::string snippet = preview(body.text, subject);
  if (auto ran = tx.conn.execute(kState, id, 2, snippet); !ran) return std::unexpected(ran.error());
  // The body and the headers' To text go into the search row in one write.
  const messages::StoredHeaders headers = messages::stored_headers(body.headers);
  auto text_written = text_index::update_row(tx, id, [&](MessageTextRow& row) {
    row.body = body.text;
    row.to = headers.to_text;
  });
  if (!text_written) return std::unexpected(text_written.error());
  if (auto ok = messages::apply_attachments(tx.conn, id, body.attachments); !ok) return std::unexpected(ok.error());
  if (auto ok = messages::apply_stored_headers(tx, account_id, id, body.headers, headers, date, in_sent); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = aggregate::refresh_later(tx, thread); !ok) return std::unexpected(ok.error());
  if (auto ok = ai_work::enqueue_for_body(tx, id); !ok) return std::unexpected(ok.error());
  return std::optional<std::int64_t>(id);
}

namespace apply {

std::int64_t cursor_position(std::optional<std::string_view> text) {
  if (!text || text->empty()) return 0;
  std::string_view digits = *text;
  if (digits.front() == '+') digits.remove_prefix(1);
  // from_chars takes a leading '-' itself but no '+'; "+-5" and a lone sign are refused here.
  if (digits.empty() || digits.front() == '+' || (text->front() == '+' && digits.front() == '-')) return 0;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return 0;
  return value;
}

Result<bool> backfill_snippets(WriteTx& tx, std::uint32_t batch_size) {
  constexpr std::string_view kCursor = "SELECT cursor FROM sync_cursor WHERE account_id = 0 AND scope = ?1";
  constexpr std::string_view kBatch =
      "SELECT m.id, m.thread_id, m.subject, m.snippet, t.body, m.body_state\n"
      "  FROM message m JOIN message_text t ON t.id = m.id\n"
      " WHERE m.id > ?1 ORDER BY m.id LIMIT ?2";
  constexpr std::string_view kSnippet = "UPDATE message SET snippet = ?2 WHERE id = ?1";
  constexpr std::string_view kSave =
      "INSERT INTO sync_cursor(account_id, scope, cursor) VALUES (0, ?1, ?2)\n"
      "ON CONFLICT(account_id, scope) DO UPDATE SET cursor = excluded.cursor";

  auto stored = tx.conn.query_text(kCursor, kPreviewBackfillScope);
  if (!stored) return std::unexpected(stored.error());
  std::optional<std::string_view> cursor_text;
  if (*stored) cursor_text = **stored;
  const std::int64_t cursor = cursor_position(cursor_text);

  struct Row {
    std::int64_t id = 0;
    std::int64_t thread = 0;
    std::optional<std::string> subject;
    std::optional<std::string> snippet;
    std::optional<std::string> body;
    std::int64_t body_state = 0;
  };
  std::vector<Row> rows;
  {
    auto st = tx.conn.prepare(kBatch);
    if (!st) return std::unexpected(st.error());
    st->bind_all(cursor, static_cast<std::int64_t>(batch_size));
    auto read = db::collect(*st, [](const db::Statement& row) -> Result<Row> {
      auto id = row.get_int64(0);
      if (!id) return std::unexpected(id.error());
      auto thread = row.get_int64(1);
      if (!thread) return std::unexpected(thread.error());
      auto subject = row.get_opt_text(2);
      if (!subject) return std::unexpected(subject.error());
      auto snippet = row.get_opt_text(3);
      if (!snippet) return std::unexpected(snippet.error());
      auto text = row.get_opt_text(4);
      if (!text) return std::unexpected(text.error());
      auto state = row.get_int64(5);
      if (!state) return std::unexpected(state.error());
      return Row{*id, *thread, std::move(*subject), std::move(*snippet), std::move(*text), *state};
    });
    if (!read) return std::unexpected(read.error());
    rows = std::move(*read);
  }
  if (rows.empty()) return true;

  for (const Row& r : rows) {
    if (r.body_state != 2) continue;
    const std::string fresh = preview(r.body.value_or(std::string{}), r.subject);
    if (fresh.empty() || (r.snippet && *r.snippet == fresh)) continue;
    if (auto ran = tx.conn.execute(kSnippet, r.id, fresh); !ran) return std::unexpected(ran.error());
    if (auto ok = aggregate::refresh_thread(tx, r.thread); !ok) return std::unexpected(ok.error());
  }
  if (auto ran = tx.conn.execute(kSave, kPreviewBackfillScope, std::to_string(rows.back().id)); !ran) {
    return std::unexpected(ran.error());
  }
  return rows.size() < batch_size;
}

}  // namespace apply
}  // namespace velmorant
