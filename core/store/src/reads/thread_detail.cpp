// The thread reader's read. The statements run on one connection without a transaction; the
// address texts are parsed and the direction of each message worked out afterwards, so the pooled
// read holds its reader only for the statements.
#include "velmorant/store/reads/thread_detail.hpp"

#include <string_view>
#include <utility>

#include "velmorant/sanitize/direction.hpp"
#include "velmorant/store/content/address_list.hpp"
#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/ai/summary.hpp"

namespace velmorant {
namespace {

constexpr std::string_view kThreadHead =
    "SELECT t.account_id, t.subject, t.split, t.seen_date, t.seen_message FROM thread t WHERE t.id = ?1";

// A draft shows in its thread only while it sits in Drafts and not in Trash. A message the user
// has sent and the provider has not yet taken (a draft moved to Sent, held or being sent) shows as
// the message it is, not as a draft: it is what the Sent list's row opens. A message counts as
// received when it is no draft, no local draft and not the user's own (in Sent).
constexpr std::string_view kThreadMessages =
    "SELECT m.id, m.remote_id, t.from_, t.to_, m.subject, m.date, m.is_read, m.flag_state = 1,"
    " m.has_attachments, m.body_state, m.headers_state >= 1, m.snippet, m.sender,"
    " (m.is_draft != 0 AND NOT EXISTS (SELECT 1 FROM message_container sc JOIN container sk"
    " ON sk.id = sc.container_id WHERE sc.message_id = m.id AND sk.role = 'sent')),"
    " (m.is_draft = 0 AND m.remote_id NOT LIKE 'local:%' AND NOT EXISTS (SELECT 1 FROM message_container rc"
    " JOIN container rk ON rk.id = rc.container_id WHERE rc.message_id = m.id AND rk.role = 'sent'))"
    " FROM message m LEFT JOIN message_text t ON t.id = m.id"
    " WHERE m.thread_id = ?1 AND (m.is_draft = 0 OR (EXISTS (SELECT 1 FROM message_container dc"
    " JOIN container dk ON dk.id = dc.container_id WHERE dc.message_id = m.id AND dk.role IN ('drafts', 'sent'))"
    " AND NOT EXISTS (SELECT 1 FROM message_container xc JOIN container xk ON xk.id = xc.container_id"
    " WHERE xc.message_id = m.id AND xk.role = 'trash')))"
    " ORDER BY m.date, m.id";

// A message with a draft row (being written, held or being sent) has the draft's files: its own
// and, for a forward, the files of the forwarded message it carries (less those taken off). The
// attachment table holds them only once the provider's copy of the message has come back.
constexpr std::string_view kAttachments =
    "SELECT id, remote_id, filename, mime, size, is_inline, content_id, sha256 FROM ("
    "SELECT a.id, a.remote_id, a.filename, a.mime, a.size, a.is_inline, a.content_id, a.sha256, 0 AS source,"
    " a.id AS position FROM attachment a WHERE a.message_id = ?1"
    " AND NOT EXISTS (SELECT 1 FROM draft d WHERE d.message_id = ?1 AND d.state != 'discarded')"
    " UNION ALL "
    "SELECT c.id, c.remote_id, c.filename, c.mime, c.size, c.is_inline, c.content_id, c.sha256, 1, c.id"
    " FROM draft d JOIN attachment c ON c.message_id = d.source_message_id"
    " WHERE d.message_id = ?1 AND d.state != 'discarded' AND d.kind = 'forward' AND coalesce(c.is_inline, 0) = 0"
    " AND NOT EXISTS (SELECT 1 FROM json_each(d.dropped_json) x"
    " WHERE json_extract(x.value, '$.source_id') = coalesce(c.remote_id, ''))"
    " UNION ALL "
    "SELECT -f.id, NULL, f.filename, f.mime, f.size, 0, NULL, f.sha256, 2, f.id FROM draft d"
    " JOIN draft_attachment f ON f.draft_id = d.id WHERE d.message_id = ?1 AND d.state != 'discarded'"
    ") ORDER BY source, position";

// A message row before its address texts are parsed.
struct RawMessage {
  ThreadMessageRecord record;
  std::optional<std::string> from_text;
  std::optional<std::string> to_text;
  std::optional<std::string> sender;
};

struct RawDetail {
  ThreadDetailRecord detail;
  std::vector<RawMessage> messages;
  std::vector<bool> received;
  std::optional<std::pair<std::int64_t, std::int64_t>> seen;  // (date, message id)
};

MailAddress to_mail_address(Address a) { return MailAddress{std::move(a.email), std::move(a.name)}; }

Result<RawMessage> raw_message_from_sql(const db::Statement& row, std::vector<bool>& received) {
  auto got = row.get_bool(14);
  if (!got) return std::unexpected(got.error());
  received.push_back(*got);
  RawMessage raw;
  ThreadMessageRecord& m = raw.record;
  auto id = row.get_int64(0);
  if (!id) return std::unexpected(id.error());
  m.id = *id;
  auto remote_id = row.get_text(1);
  if (!remote_id) return std::unexpected(remote_id.error());
  m.remote_id = std::move(*remote_id);
  auto from = row.get_opt_text(2);
  if (!from) return std::unexpected(from.error());
  raw.from_text = std::move(*from);
  auto to = row.get_opt_text(3);
  if (!to) return std::unexpected(to.error());
  raw.to_text = std::move(*to);
  for (auto [col, field] : {std::pair{4, &m.subject}, std::pair{11, &m.snippet}}) {
    auto v = row.get_opt_text(col);
    if (!v) return std::unexpected(v.error());
    if (*v) *field = std::move(**v);
  }
  auto date = row.get_int64(5);
  if (!date) return std::unexpected(date.error());
  m.date = *date;
  for (auto [col, field] : {std::pair{6, &m.is_read}, std::pair{7, &m.flagged}, std::pair{8, &m.has_attachments},
                            std::pair{10, &m.headers}, std::pair{13, &m.is_draft}}) {
    auto v = row.get_bool(col);
    if (!v) return std::unexpected(v.error());
    *field = *v;
  }
  auto body_state = row.get_int64(9);
  if (!body_state) return std::unexpected(body_state.error());
  m.body_state = *body_state;
  auto sender = row.get_opt_text(12);
  if (!sender) return std::unexpected(sender.error());
  raw.sender = std::move(*sender);
  return raw;
}

ThreadMessageRecord finish_message(RawMessage raw) {
  ThreadMessageRecord m = std::move(raw.record);
  if (raw.from_text) {
    auto list = addresses::parse_list(*raw.from_text);
    if (!list.empty()) m.from = to_mail_address(std::move(list.front()));
  }
  if (raw.to_text) {
    for (Address& a : addresses::parse_list(*raw.to_text)) m.to.push_back(to_mail_address(std::move(a)));
  }
  m.rtl = (raw.sender && compose::first_letter_is_rtl(*raw.sender)) || compose::first_letter_is_rtl(m.subject) ||
          compose::first_letter_is_rtl(m.snippet);
  return m;
}

// Runs every statement of the read; nothing is parsed here.
Result<std::optional<RawDetail>> gather(db::Connection& conn, std::int64_t thread_id) {
  RawDetail raw;
  ThreadDetailRecord& d = raw.detail;
  d.id = thread_id;
  {
    auto st = conn.prepare(kThreadHead);
    if (!st) return std::unexpected(st.error());
    st->bind(1, thread_id);
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::optional<RawDetail>{};
    auto account = st->get_int64(0);
    if (!account) return std::unexpected(account.error());
    d.account = *account;
    auto subject = st->get_opt_text(1);
    if (!subject) return std::unexpected(subject.error());
    if (*subject) d.subject = std::move(**subject);
    auto split = st->get_text(2);
    if (!split) return std::unexpected(split.error());
    d.triage = aggregate::split_from_label(*split);
    auto seen_date = st->get_opt_int64(3);
    if (!seen_date) return std::unexpected(seen_date.error());
    auto seen_message = st->get_opt_int64(4);
    if (!seen_message) return std::unexpected(seen_message.error());
    if (*seen_date && *seen_message) raw.seen = std::pair{**seen_date, **seen_message};
  }
  {
    auto st = conn.prepare(kThreadMessages);
    if (!st) return std::unexpected(st.error());
    st->bind(1, thread_id);
    auto read = db::collect(*st, [&](const db::Statement& row) { return raw_message_from_sql(row, raw.received); });
    if (!read) return std::unexpected(read.error());
    raw.messages = std::move(*read);
  }
  if (!raw.messages.empty()) {
    auto st = conn.prepare(kAttachments);
    if (!st) return std::unexpected(st.error());
    for (RawMessage& m : raw.messages) {
      st->reset();
      st->bind(1, m.record.id);
      auto list = db::collect_attachment_rows(*st);
      if (!list) return std::unexpected(list.error());
      m.record.attachments = std::move(*list);
    }
  }
  {
    auto shown = summary::load_summary(conn, thread_id);
    if (!shown) return std::unexpected(shown.error());
    if (*shown) {
      d.summary = std::move((*shown)->text);
      d.summary_rtl = (*shown)->rtl;
    }
  }
  auto labels = labels::shown_thread_labels(conn, thread_id);
  if (!labels) return std::unexpected(labels.error());
  d.labels = std::move(*labels);
  return std::optional<RawDetail>(std::move(raw));
}

ThreadDetailRecord finish(RawDetail raw) {
  ThreadDetailRecord d = std::move(raw.detail);
  d.messages.reserve(raw.messages.size());
  for (std::size_t i = 0; i < raw.messages.size(); ++i) {
    const ThreadMessageRecord& r = raw.messages[i].record;
    // The divider goes above the first received message after the mark, (date, id) as a pair.
    if (raw.seen && !d.new_from && raw.received[i] &&
        std::pair{r.date, r.id} > *raw.seen) {
      d.new_from = r.id;
    }
    d.messages.push_back(finish_message(std::move(raw.messages[i])));
  }
  return d;
}

}  // namespace

namespace read {

Result<ThreadMessageRecord> thread_message_from_sql(const db::Statement& row, std::vector<bool>& received) {
  auto raw = raw_message_from_sql(row, received);
  if (!raw) return std::unexpected(raw.error());
  return finish_message(std::move(*raw));
}

Result<AttachmentRecord> attachment_from_sql(const db::Statement& row) {
  AttachmentRecord a;
  auto id = row.get_int64(0);
  if (!id) return std::unexpected(id.error());
  a.id = *id;
  for (auto [col, field] : {std::pair{1, &a.remote_id}, std::pair{2, &a.filename}, std::pair{3, &a.mime}}) {
    auto v = row.get_opt_text(col);
    if (!v) return std::unexpected(v.error());
    if (*v) *field = std::move(**v);
  }
  auto size = row.get_opt_int64(4);
  if (!size) return std::unexpected(size.error());
  a.size = *size && **size > 0 ? static_cast<std::uint64_t>(**size) : 0;
  auto inline_ = row.get_opt_int64(5);
  if (!inline_) return std::unexpected(inline_.error());
  a.inline_ = inline_->value_or(0) != 0;
  auto content_id = row.get_opt_text(6);
  if (!content_id) return std::unexpected(content_id.error());
  a.content_id = std::move(*content_id);
  auto sha256 = row.get_opt_text(7);
  if (!sha256) return std::unexpected(sha256.error());
  a.sha256 = std::move(*sha256);
  return a;
}

Result<std::optional<ThreadDetailRecord>> thread_detail(ReaderPool& pool, std::int64_t thread_id) {
  auto raw = with_reader(pool, [&](db::Connection& conn) { return gather(conn, thread_id); });
  if (!raw) return std::unexpected(raw.error());
  if (!*raw) return std::optional<ThreadDetailRecord>{};
  return std::optional<ThreadDetailRecord>(finish(std::move(**raw)));
}

}  // namespace read

namespace queries {

Result<std::optional<ThreadDetailRecord>> thread_detail(db::Connection& conn, std::int64_t thread_id) {
  auto raw = gather(conn, thread_id);
  if (!raw) return std::unexpected(raw.error());
  if (!*raw) return std::optional<ThreadDetailRecord>{};
  return std::optional<ThreadDetailRecord>(finish(std::move(**raw)));
}

}  // namespace queries

namespace db {

Result<std::vector<AttachmentRecord>> collect_attachment_rows(Statement& st) {
  return collect(st, read::attachment_from_sql);
}

}  // namespace db

}  // namespace velmorant
