// Thread aggregates and the list index: one refresh recomputes a thread from its messages and
// applies the differences to the list rows and container counts.
#include "velmorant/store/threads/aggregate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <string_view>
#include <utility>

#include "velmorant/store/threads/derivation.hpp"
#include "velmorant/store/triage/split.hpp"

// The two probes that pick the message triage decides on for thread ?1 (`threads::triage_message`),
// with `a` the alias of `message`: the newest received Inbox message, and the newest received one
// (received: no draft, not local, not in Sent). Each walks the thread's date index from its newest
// end rather than sorting the whole thread.
#define VL_RECEIVED(a)                                                                              \
  " " a ".thread_id = ?1 AND " a ".is_draft = 0 AND " a ".remote_id NOT LIKE 'local:%'"           \
  " AND NOT EXISTS (SELECT 1 FROM message_container sc JOIN container sk ON sk.id = sc.container_id" \
  " WHERE sc.message_id = " a ".id AND sk.role = 'sent')"
#define VL_NEWEST_RECEIVED_IN_INBOX(a)                                                              \
  "SELECT " a ".id FROM message " a " WHERE" VL_RECEIVED(a)                                         \
  "\n AND EXISTS (SELECT 1 FROM message_container ic JOIN container ik ON ik.id = ic.container_id"  \
  " WHERE ic.message_id = " a ".id AND ik.role = 'inbox')\n ORDER BY " a ".date DESC, " a ".id DESC LIMIT 1"
#define VL_LATEST_RECEIVED(a) \
  "SELECT " a ".id FROM message " a " WHERE" VL_RECEIVED(a) "\n ORDER BY " a ".date DESC, " a ".id DESC LIMIT 1"

namespace velmorant {

std::string_view triage_name(Triage split) {
  switch (split) {
    case Triage::act:
      return "act";
    case Triage::decide:
      return "decide";
    case Triage::read:
      return "read";
    case Triage::discard:
      return "discard";
    case Triage::unsure:
      break;
  }
  return "unsure";
}

namespace aggregate {

Triage split_from_label(std::optional<std::string_view> label) {
  if (!label) return Triage::unsure;
  if (*label == "act") return Triage::act;
  if (*label == "decide") return Triage::decide;
  if (*label == "read") return Triage::read;
  if (*label == "discard") return Triage::discard;
  return Triage::unsure;
}

}  // namespace aggregate

namespace {

// A message is a live draft's row when it is no draft at all, or it sits in a Drafts container
// and in no Trash container. `m` is the message's alias.
#define VL_LIVE_DRAFT                                                                         \
  "(m.is_draft = 0 OR (EXISTS (SELECT 1 FROM message_container lc JOIN container lk"        \
  " ON lk.id = lc.container_id WHERE lc.message_id = m.id AND lk.role = 'drafts')"           \
  " AND NOT EXISTS (SELECT 1 FROM message_container tc JOIN container tk"                   \
  " ON tk.id = tc.container_id WHERE tc.message_id = m.id AND tk.role = 'trash')))"

// The row's aggregate columns, its label chips and its account, read in one go.
constexpr std::string_view kThreadState =
    "SELECT last_msg_at, last_msg_id, msg_count, unread_count, flagged, has_attachments,\n"
    "       subject, snippet, sender, rtl, split, has_draft, label_ids, label_count, account_id\n"
    "  FROM thread WHERE id = ?1";
constexpr std::string_view kDeleteListRows = "DELETE FROM thread_container WHERE thread_id = ?1";
// The index rows as stored and as they should be, compared before anything is rewritten, so that a
// refresh that changes nothing writes nothing.
constexpr std::string_view kStoredListRows =
    "SELECT container_id, last_msg_at, unread, split FROM thread_container WHERE thread_id = ?1\n"
    " ORDER BY container_id";
constexpr std::string_view kStoredLabelRows =
    "SELECT label_id, last_msg_at, unread FROM thread_label WHERE thread_id = ?1 ORDER BY label_id";
// Every label the thread's messages carry, in the order the chips show them (position, name, id).
// A label being deleted keeps its memberships until the provider answers, but no list shows it.
// Per label: whether it shows as a chip (not a system label), whether a message outside Trash and
// Junk carries it (the thread is in the label's list), and whether one of those is unread.
constexpr std::string_view kThreadLabels =
    "SELECT l.id, l.scope != 'system', max(x.live), max(CASE WHEN x.live THEN x.unread END)\n"
    "  FROM (SELECT ml.label_id, m.is_read = 0 AS unread,\n"
    "               NOT EXISTS (SELECT 1 FROM message_container mc JOIN container c ON c.id = mc.container_id\n"
    "                            WHERE mc.message_id = m.id AND c.role IN ('trash', 'junk')) AS live\n"
    "          FROM message m JOIN message_label ml ON ml.message_id = m.id WHERE m.thread_id = ?1) x\n"
    "  JOIN label l ON l.id = x.label_id AND l.pending IS NOT 'delete'\n"
    " GROUP BY l.id ORDER BY l.position, l.name, l.id";
constexpr std::string_view kDeleteLabelRows = "DELETE FROM thread_label WHERE thread_id = ?1";
constexpr std::string_view kDeleteThread = "DELETE FROM thread WHERE id = ?1";
// A message the thread's row counts and may show: any but a discarded draft, which stays in the
// store (out of every list) until the provider has deleted it or the discard is undone. `a` is the
// message's alias; most messages are no draft and are decided by their own column.
#define VL_SHOWN(a)                                                                              \
  "(" a ".is_draft = 0 OR NOT EXISTS (SELECT 1 FROM draft dd WHERE dd.message_id = " a ".id"     \
  " AND dd.state = 'discarded'))"
// A message the user is still writing: a draft not yet moved to Sent (one held or being sent is
// there already). `a` is the message's alias.
#define VL_WRITING(a)                                                                            \
  "(" a ".is_draft != 0 AND NOT EXISTS (SELECT 1 FROM message_container wc JOIN container wk"     \
  " ON wk.id = wc.container_id WHERE wc.message_id = " a ".id AND wk.role = 'sent'))"
// Whom the row names for the message `a` it takes its texts from: a draft (the newest of a thread of
// drafts only) names whom it goes to, as a list of drafts does, each To recipient by the name it was
// given, else by its address; a draft without recipients, and any other message, its sender.
#define VL_ROW_SENDER(a)                                                                         \
  "CASE WHEN " a ".is_draft = 0 THEN " a ".sender\n"                                             \
  "     ELSE coalesce((SELECT group_concat(coalesce(nullif(trim(json_extract(r.value, '$.name')), ''),\n" \
  "                                                json_extract(r.value, '$.email')), ', ')\n"   \
  "                      FROM draft dr, json_each(dr.to_json) r WHERE dr.message_id = " a ".id),\n" \
  "                   " a ".sender) END"
// What a thread's row is made of, in one statement: the message counts and the newest message
// (greatest date, then greatest id) among the messages `shown` lets in, the triage label of the
// message triage decides on (as threads::triage_message picks it; else the newest) and the draft
// mark. The subject, snippet and sender (VL_ROW_SENDER) are the newest such message's that is not
// being written (looked for only when the newest is a draft):
// a reply or forward being written shows as the draft mark and leaves the row as the thread's
// mail has it; a thread holding nothing but drafts (a new message) shows its newest draft's.
// No row when no message is let in.
#define VL_THREAD_FACTS(shown)                                                                   \
  "SELECT c.n, c.unread, c.flagged, c.attachments, c.newest, m.id, f.subject, f.snippet,\n"      \
  "       " VL_ROW_SENDER("f") ",\n"                                                             \
  "       (SELECT t.label FROM triage t WHERE t.message_id = coalesce(\n"                         \
  "          (" VL_NEWEST_RECEIVED_IN_INBOX("r") "),\n"                                           \
  "          (" VL_LATEST_RECEIVED("r") "),\n"                                                    \
  "          m.id)),\n"                                                                          \
  "       (SELECT coalesce(max(CASE WHEN d.state IN ('held', 'sending') THEN 2\n"                \
  "                                 WHEN m.is_draft != 0 AND coalesce(d.state, '') != 'discarded'\n" \
  "                                      AND " VL_LIVE_DRAFT " THEN 1\n"                          \
  "                                 ELSE 0 END), 0)\n"                                           \
  "          FROM message m LEFT JOIN draft d ON d.message_id = m.id WHERE m.thread_id = ?1)\n"  \
  "  FROM (SELECT count(*) AS n, sum(is_read = 0) AS unread, max(flag_state = 1) AS flagged,\n"  \
  "               max(has_attachments) AS attachments, max(date) AS newest\n"                    \
  "          FROM message s WHERE s.thread_id = ?1 AND " shown " HAVING count(*) > 0) c\n"       \
  "  JOIN message m ON m.id = (SELECT id FROM message s WHERE s.thread_id = ?1 AND " shown "\n"   \
  "                             ORDER BY s.date DESC, s.id DESC LIMIT 1)\n"                    \
  "  JOIN message f ON f.id = CASE WHEN m.is_draft = 0 THEN m.id\n"                             \
  "                            ELSE coalesce((SELECT id FROM message s WHERE s.thread_id = ?1 AND " shown "\n" \
  "                                             AND NOT " VL_WRITING("s") " ORDER BY s.date DESC, s.id DESC LIMIT 1),\n" \
  "                                          m.id) END"
// The row as the thread's messages less its discarded drafts make it; a thread left with nothing
// else (a new message discarded, until it is deleted) is made of every message it has, so that it
// stays for the discard's undo and the provider's delete.
constexpr std::string_view kThreadFacts = VL_THREAD_FACTS(VL_SHOWN("s"));
constexpr std::string_view kThreadFactsOfEveryMessage = VL_THREAD_FACTS("1");
#undef VL_THREAD_FACTS
#undef VL_ROW_SENDER
#undef VL_WRITING
#undef VL_SHOWN
// The row's aggregate columns and label chips, written only where they differ.
constexpr std::string_view kWriteThread =
    "UPDATE thread SET last_msg_at = ?2, last_msg_id = ?3, msg_count = ?4, unread_count = ?5,\n"
    "       flagged = ?6, has_attachments = ?7, subject = ?8, snippet = ?9, sender = ?10, rtl = ?11,\n"
    "       split = ?12, has_draft = ?13, label_ids = ?14, label_count = ?15\n"
    " WHERE id = ?1 AND (last_msg_at IS NOT ?2 OR last_msg_id IS NOT ?3 OR msg_count IS NOT ?4\n"
    "       OR unread_count IS NOT ?5 OR flagged IS NOT ?6 OR has_attachments IS NOT ?7 OR subject IS NOT ?8\n"
    "       OR snippet IS NOT ?9 OR sender IS NOT ?10 OR rtl IS NOT ?11 OR split IS NOT ?12 OR has_draft IS NOT ?13\n"
    "       OR label_ids IS NOT ?14 OR label_count IS NOT ?15)";
// The same for a row whose newest date stays as stored (a reply older than the thread's newest
// message, as most are in a first sync that lists the newest mail first). An UPDATE that sets a
// column rewrites every index entry holding it, even with the value it has: leaving the date out
// saves the thread's entry in the subject index, a random page of it in every such job.
constexpr std::string_view kWriteThreadKeepingDate =
    "UPDATE thread SET last_msg_id = ?3, msg_count = ?4, unread_count = ?5,\n"
    "       flagged = ?6, has_attachments = ?7, subject = ?8, snippet = ?9, sender = ?10, rtl = ?11,\n"
    "       split = ?12, has_draft = ?13, label_ids = ?14, label_count = ?15\n"
    " WHERE id = ?1 AND (last_msg_id IS NOT ?3 OR msg_count IS NOT ?4\n"
    "       OR unread_count IS NOT ?5 OR flagged IS NOT ?6 OR has_attachments IS NOT ?7 OR subject IS NOT ?8\n"
    "       OR snippet IS NOT ?9 OR sender IS NOT ?10 OR rtl IS NOT ?11 OR split IS NOT ?12 OR has_draft IS NOT ?13\n"
    "       OR label_ids IS NOT ?14 OR label_count IS NOT ?15)";
constexpr std::string_view kNewListRows =
    "SELECT mc.container_id, max(m.is_read = 0)\n"
    "  FROM message m JOIN message_container mc ON mc.message_id = m.id\n"
    "  JOIN container c ON c.id = mc.container_id\n"
    " WHERE m.thread_id = ?1 AND (c.role IS NOT 'drafts' OR " VL_LIVE_DRAFT ")\n"
    " GROUP BY mc.container_id ORDER BY mc.container_id";
// A thread of exactly one message that is no draft is that message: every message the thread
// facts count, pick as the newest or look to for the triage label is this one, and every one of its
// containers lists the thread (a draft's Drafts container is the only one a message may be in and
// not list its thread). The message, its facts and whether the thread holds a second message, in
// one statement; the second row, when there is one, sends the refresh to the statements above.
constexpr std::string_view kOnlyMessageFacts =
    "SELECT m.id, m.is_draft, m.date, m.is_read = 0, m.flag_state = 1, m.has_attachments, m.subject, m.snippet,\n"
    "       m.sender, (SELECT t.label FROM triage t WHERE t.message_id = m.id),\n"
    "       2 * coalesce((SELECT max(d.state IN ('held', 'sending')) FROM draft d WHERE d.message_id = m.id), 0)\n"
    "  FROM message m WHERE m.thread_id = ?1 LIMIT 2";
constexpr std::string_view kOnlyMessageContainers =
    "SELECT mc.container_id FROM message_container mc JOIN container c ON c.id = mc.container_id\n"
    " WHERE mc.message_id = ?1 ORDER BY mc.container_id";
constexpr std::string_view kInsertListRow =
    "INSERT INTO thread_container(container_id, last_msg_at, thread_id, unread, split)"
    " VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kMarkListRow =
    "UPDATE thread_container SET unread = ?4 WHERE container_id = ?1 AND last_msg_at = ?2 AND thread_id = ?3";
constexpr std::string_view kInsertLabelRows =
    "INSERT INTO thread_label(label_id, last_msg_at, thread_id, unread)\n"
    "SELECT ml.label_id, ?2, ?1, max(m.is_read = 0)\n"
    "  FROM message m JOIN message_label ml ON ml.message_id = m.id\n"
    "  JOIN label l ON l.id = ml.label_id AND l.pending IS NOT 'delete'\n"
    " WHERE m.thread_id = ?1\n"
    "   AND NOT EXISTS (SELECT 1 FROM message_container mc JOIN container c ON c.id = mc.container_id\n"
    "                    WHERE mc.message_id = m.id AND c.role IN ('trash', 'junk'))\n"
    " GROUP BY ml.label_id ORDER BY ml.label_id";
constexpr std::string_view kAddToCounts =
    "UPDATE container SET total_count = total_count + ?2, unread_count = unread_count + ?3 WHERE id = ?1";
#undef VL_LIVE_DRAFT

struct ThreadState {
  ThreadSnapshot snapshot;
  std::string label_ids;
  std::int64_t label_count = 0;
  std::int64_t account_id = 0;
};

Result<std::optional<ThreadState>> read_state(db::Connection& conn, std::int64_t thread_id) {
  auto st = conn.prepare(kThreadState);
  if (!st) return std::unexpected(st.error());
  st->bind(1, thread_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<ThreadState>{};
  ThreadState out;
  ThreadSnapshot& s = out.snapshot;
  std::optional<CoreError> failed;
  // Takes one checked column into `into`, remembering the first failure.
  auto take = [&](auto got, auto& into) {
    if (failed) return;
    if (!got) {
      failed = got.error();
      return;
    }
    into = std::move(*got);
  };
  take(st->get_int64(0), s.last_msg_at);
  take(st->get_opt_int64(1), s.last_msg_id);
  take(st->get_int64(2), s.msg_count);
  take(st->get_int64(3), s.unread_count);
  take(st->get_int64(4), s.flagged);
  take(st->get_int64(5), s.has_attachments);
  take(st->get_opt_text(6), s.subject);
  take(st->get_opt_text(7), s.snippet);
  take(st->get_opt_text(8), s.sender);
  take(st->get_bool(9), s.rtl);
  take(st->get_text(10), s.split);
  take(st->get_int64(11), s.has_draft);
  take(st->get_text(12), out.label_ids);
  take(st->get_int64(13), out.label_count);
  take(st->get_int64(14), out.account_id);
  if (failed) return std::unexpected(*failed);
  return out;
}

// The label rows' "label:unread" pairs in label order, or nothing without rows (what
// group_concat over them gives).
std::optional<std::string> label_fingerprint(const std::vector<std::string>& rows) {
  if (rows.empty()) return std::nullopt;
  std::string out;
  for (const std::string& row : rows) {
    const std::size_t first = row.find('|');
    const std::size_t last = row.rfind('|');
    if (!out.empty()) out += ',';
    out += row.substr(0, first);
    out += ':';
    out += row.substr(last + 1);
  }
  return out;
}

using ListMap = std::map<std::int64_t, std::int64_t>;  // container id -> unread (0 or 1)

// Every row of a query over a thread, its columns as text joined by "|".
Result<std::vector<std::string>> row_texts(db::Connection& conn, std::string_view sql, std::int64_t thread_id,
                                           std::optional<std::int64_t> second = std::nullopt) {
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, thread_id);
  if (second) st->bind(2, *second);
  return db::collect_joined_rows(*st, "\x01");
}

Result<ListMap> read_list_map(db::Connection& conn, std::string_view sql, std::int64_t thread_id) {
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, thread_id);
  ListMap out;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto container = st->get_int64(0);
    if (!container) return std::unexpected(container.error());
    auto unread = st->get_opt_int64(1);
    if (!unread) return std::unexpected(unread.error());
    out[*container] = (unread->value_or(0) != 0) ? 1 : 0;
  }
  return out;
}

// A thread's list and label rows as stored before a refresh, each row's columns joined by "|".
struct StoredRows {
  std::vector<std::string> list;    // container|last_msg_at|unread|split
  std::vector<std::string> labels;  // label|last_msg_at|unread
};

// What a refresh wrote: the row's aggregate columns and chips, and the label rows.
struct Rebuilt {
  ListMap list;
  ThreadSnapshot snapshot;
  std::string chips;
  std::int64_t chip_count = 0;
  std::vector<std::string> labels;  // label|last_msg_at|unread
};

// The container -> unread map of stored list rows ("container|last_msg_at|unread|split").
Result<ListMap> list_map(const std::vector<std::string>& rows) {
  ListMap out;
  for (const std::string& row : rows) {
    const std::size_t first = row.find('|');
    const std::size_t second = row.find('|', first + 1);
    const std::size_t third = row.find('|', second + 1);
    std::int64_t container = 0;
    const auto [end, ec] = std::from_chars(row.data(), row.data() + first, container);
    if (first == std::string::npos || ec != std::errc{} || end != row.data() + first) {
      return store_error("Invalid column type at index: 0");
    }
    const std::string_view unread = std::string_view(row).substr(second + 1, third - second - 1);
    std::int64_t value = 0;
    std::from_chars(unread.data(), unread.data() + unread.size(), value);
    out[container] = value != 0 ? 1 : 0;
  }
  return out;
}

// The row and list rows of a thread that holds exactly one message, and that message no draft
// (kOnlyMessageFacts), or false for any other thread: the same values the thread facts and the list
// rows' statements give such a thread, in two short statements instead of their many probes.
Result<bool> only_message_facts(db::Connection& conn, std::int64_t thread_id, ThreadSnapshot& s, ListMap& list) {
  std::int64_t message_id = 0;
  {
    auto st = conn.prepare(kOnlyMessageFacts);
    if (!st) return std::unexpected(st.error());
    st->bind(1, thread_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return false;
    auto id = st->get_int64(0);
    auto draft = st->get_int64(1);
    if (!id) return std::unexpected(id.error());
    if (!draft) return std::unexpected(draft.error());
    if (*draft != 0) return false;
    auto date = st->get_int64(2);
    auto unread = st->get_int64(3);
    auto flagged = st->get_int64(4);
    auto attachments = st->get_int64(5);
    auto subject = st->get_opt_text(6);
    auto snippet = st->get_opt_text(7);
    auto sender = st->get_opt_text(8);
    auto label = st->get_opt_text(9);
    auto has_draft = st->get_int64(10);
    if (!date) return std::unexpected(date.error());
    if (!unread) return std::unexpected(unread.error());
    if (!flagged) return std::unexpected(flagged.error());
    if (!attachments) return std::unexpected(attachments.error());
    if (!subject) return std::unexpected(subject.error());
    if (!snippet) return std::unexpected(snippet.error());
    if (!sender) return std::unexpected(sender.error());
    if (!label) return std::unexpected(label.error());
    if (!has_draft) return std::unexpected(has_draft.error());
    message_id = *id;
    s.msg_count = 1;
    s.unread_count = *unread;
    s.flagged = *flagged != 0 ? 1 : 0;
    s.has_attachments = *attachments != 0 ? 1 : 0;
    s.last_msg_at = *date;
    s.last_msg_id = *id;
    s.subject = std::move(*subject);
    s.snippet = std::move(*snippet);
    s.sender = std::move(*sender);
    s.split = std::string(triage_name(aggregate::split_from_label(*label)));
    s.has_draft = *has_draft;
    auto second = st->step();
    if (!second) return std::unexpected(second.error());
    if (*second) return false;
  }
  auto st = conn.prepare(kOnlyMessageContainers);
  if (!st) return std::unexpected(st.error());
  st->bind(1, message_id);
  auto containers = db::collect_ids(*st);
  if (!containers) return std::unexpected(containers.error());
  list.clear();
  for (std::int64_t container : *containers) list[container] = s.unread_count != 0 ? 1 : 0;
  return true;
}

// Steps that recompute a thread that still has messages: the row, its list rows and label rows.
// Everything is read first and written after, the row in one statement with its chips.
// `stored_date` is the row's newest date as stored (none when there is no row).
Result<Rebuilt> rebuild(WriteTx& tx, std::int64_t thread_id, const StoredRows& stored_rows,
                        std::optional<std::int64_t> stored_date, bool one_message, bool& emptied) {
  db::Connection& conn = tx.conn;
  Rebuilt out;
  ThreadSnapshot& s = out.snapshot;
  ListMap fresh;
  bool only = false;
  if (one_message) {
    auto found = only_message_facts(conn, thread_id, s, fresh);
    if (!found) return std::unexpected(found.error());
    only = *found;
  }
  if (!only) {
    s = ThreadSnapshot{};
    auto st = conn.prepare(kThreadFacts);
    if (!st) return std::unexpected(st.error());
    st->bind(1, thread_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) {
      st = conn.prepare(kThreadFactsOfEveryMessage);
      if (!st) return std::unexpected(st.error());
      st->bind(1, thread_id);
      row = st->step();
      if (!row) return std::unexpected(row.error());
    }
    if (!*row) {
      emptied = true;
      return out;
    }
    auto count = st->get_int64(0);
    auto unread = st->get_opt_int64(1);
    auto flagged = st->get_opt_int64(2);
    auto attachments = st->get_opt_int64(3);
    auto newest = st->get_int64(4);
    auto id = st->get_int64(5);
    auto subject = st->get_opt_text(6);
    auto snippet = st->get_opt_text(7);
    auto sender = st->get_opt_text(8);
    auto label = st->get_opt_text(9);
    auto has_draft = st->get_opt_int64(10);
    if (!count) return std::unexpected(count.error());
    if (!unread) return std::unexpected(unread.error());
    if (!flagged) return std::unexpected(flagged.error());
    if (!attachments) return std::unexpected(attachments.error());
    if (!newest) return std::unexpected(newest.error());
    if (!id) return std::unexpected(id.error());
    if (!subject) return std::unexpected(subject.error());
    if (!snippet) return std::unexpected(snippet.error());
    if (!sender) return std::unexpected(sender.error());
    if (!label) return std::unexpected(label.error());
    if (!has_draft) return std::unexpected(has_draft.error());
    s.msg_count = *count;
    s.unread_count = unread->value_or(0);
    s.flagged = flagged->value_or(0) != 0 ? 1 : 0;
    s.has_attachments = attachments->value_or(0) != 0 ? 1 : 0;
    s.last_msg_at = *newest;
    s.last_msg_id = *id;
    s.subject = std::move(*subject);
    s.snippet = std::move(*snippet);
    s.sender = std::move(*sender);
    s.split = std::string(triage_name(aggregate::split_from_label(*label)));
    s.has_draft = has_draft->value_or(0);
    auto listed = read_list_map(conn, kNewListRows, thread_id);
    if (!listed) return std::unexpected(listed.error());
    fresh = std::move(*listed);
  }
  s.rtl = aggregate::thread_rtl(s.subject, s.sender);

  // The label rows the thread should have (label|last_msg_at|unread, in label order) and its chips.
  std::vector<std::string> wanted_labels;
  std::string chips;
  std::int64_t chip_count = 0;
  {
    auto st = conn.prepare(kThreadLabels);
    if (!st) return std::unexpected(st.error());
    st->bind(1, thread_id);
    std::vector<std::pair<std::int64_t, std::string>> listed;
    while (true) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto label = st->get_int64(0);
      if (!label) return std::unexpected(label.error());
      auto shown = st->get_opt_int64(1);
      if (!shown) return std::unexpected(shown.error());
      auto live = st->get_opt_int64(2);
      if (!live) return std::unexpected(live.error());
      auto unread = st->get_opt_int64(3);
      if (!unread) return std::unexpected(unread.error());
      if (shown->value_or(0) != 0) {
        if (chip_count < 3) {
          if (chip_count > 0) chips += ',';
          chips += std::to_string(*label);
        }
        ++chip_count;
      }
      if (live->value_or(0) != 0) {
        // As the rows would be read back: a null column is written as "\x01".
        listed.emplace_back(*label, std::to_string(*label) + '|' + std::to_string(s.last_msg_at) + '|' +
                                        (*unread ? std::to_string(**unread) : std::string("\x01")));
      }
    }
    std::sort(listed.begin(), listed.end());
    wanted_labels.reserve(listed.size());
    for (auto& [label, text] : listed) wanted_labels.push_back(std::move(text));
  }

  {
    auto st = conn.prepare(stored_date == s.last_msg_at ? kWriteThreadKeepingDate : kWriteThread);
    if (!st) return std::unexpected(st.error());
    st->bind_all(thread_id, s.last_msg_at, s.last_msg_id, s.msg_count, s.unread_count, s.flagged,
                 s.has_attachments, s.subject, s.snippet, s.sender, s.rtl, s.split, s.has_draft, chips, chip_count);
    if (auto ran = st->run(); !ran) return std::unexpected(ran.error());
  }
  {
    std::vector<std::string> wanted;
    for (const auto& [container, unread] : fresh) {
      wanted.push_back(std::to_string(container) + '|' + std::to_string(s.last_msg_at) + '|' +
                       std::to_string(unread) + '|' + s.split);
    }
    if (stored_rows.list != wanted) {
      // Rows that differ in their unread mark alone (the same folders, date and split: a reply
      // older than the newest joined) keep their place; they are updated where they are, which
      // leaves the list's two indexes and the list sizes untouched.
      std::vector<std::pair<std::int64_t, std::int64_t>> marks;
      bool marks_only = stored_rows.list.size() == wanted.size();
      auto row = fresh.begin();
      for (std::size_t i = 0; marks_only && i < wanted.size(); ++i, ++row) {
        if (stored_rows.list[i] == wanted[i]) continue;
        const std::string head = std::to_string(row->first) + '|' + std::to_string(s.last_msg_at) + '|';
        const std::string tail = '|' + s.split;
        const std::string& had = stored_rows.list[i];
        marks_only = had.size() > head.size() + tail.size() && had.starts_with(head) && had.ends_with(tail);
        marks.emplace_back(row->first, row->second);
      }
      if (marks_only) {
        for (const auto& [container, unread] : marks) {
          if (auto ran = conn.execute(kMarkListRow, container, s.last_msg_at, thread_id, unread); !ran) {
            return std::unexpected(ran.error());
          }
        }
      } else {
        if (!stored_rows.list.empty()) {
          if (auto ran = conn.execute(kDeleteListRows, thread_id); !ran) return std::unexpected(ran.error());
        }
        for (const auto& [container, unread] : fresh) {
          if (auto ran = conn.execute(kInsertListRow, container, s.last_msg_at, thread_id, unread, s.split); !ran) {
            return std::unexpected(ran.error());
          }
        }
      }
    }
  }
  if (stored_rows.labels != wanted_labels) {
    if (!stored_rows.labels.empty()) {
      if (auto ran = conn.execute(kDeleteLabelRows, thread_id); !ran) return std::unexpected(ran.error());
    }
    if (auto ran = conn.execute(kInsertLabelRows, thread_id, s.last_msg_at); !ran) {
      return std::unexpected(ran.error());
    }
  }
  out.labels = std::move(wanted_labels);
  out.list = std::move(fresh);
  out.chips = std::move(chips);
  out.chip_count = chip_count;
  return out;
}

}  // namespace

namespace aggregate {

Result<std::optional<ThreadSnapshot>> thread_snapshot(db::Connection& conn, std::int64_t thread_id) {
  auto state = read_state(conn, thread_id);
  if (!state) return std::unexpected(state.error());
  if (!*state) return std::optional<ThreadSnapshot>{};
  return std::optional<ThreadSnapshot>(std::move((*state)->snapshot));
}

Status refresh_thread(WriteTx& tx, std::int64_t thread_id) {
  db::Connection& conn = tx.conn;

  // The state before: the row, and the list and label rows, each read once. A thread created in
  // this job that no refresh has listed yet has none of either.
  auto before = read_state(conn, thread_id);
  if (!before) return std::unexpected(before.error());
  StoredRows stored;
  const bool unlisted = tx.unlisted_threads.erase(thread_id) != 0;
  if (!unlisted) {
    auto list = row_texts(conn, kStoredListRows, thread_id);
    if (!list) return std::unexpected(list.error());
    auto labels = row_texts(conn, kStoredLabelRows, thread_id);
    if (!labels) return std::unexpected(labels.error());
    stored = StoredRows{std::move(*list), std::move(*labels)};
  }
  const std::optional<std::string> fingerprint_before = label_fingerprint(stored.labels);
  std::optional<std::int64_t> known_account;
  if (fingerprint_before && *before) known_account = (*before)->account_id;
  auto old_rows = list_map(stored.list);
  if (!old_rows) return std::unexpected(old_rows.error());

  // Recompute; the index rows are rewritten only where they differ.
  // Most threads a sync makes, and many it touches again, hold one message: a thread no message of
  // this job joined, new in the job or stored with one message, tries the short way first (the
  // stored count may be stale; the short way checks for itself).
  const bool one_message = !tx.joined_threads.contains(thread_id) &&
                           (unlisted || (*before && (*before)->snapshot.msg_count <= 1));
  bool emptied = false;
  std::optional<std::int64_t> stored_date;
  if (*before) stored_date = (*before)->snapshot.last_msg_at;
  auto rebuilt = rebuild(tx, thread_id, stored, stored_date, one_message, emptied);
  if (!rebuilt) return std::unexpected(rebuilt.error());
  const ListMap* new_rows = &rebuilt->list;
  if (emptied) {
    if (auto ran = conn.execute(kDeleteListRows, thread_id); !ran) return ran;
    if (auto ran = conn.execute(kDeleteLabelRows, thread_id); !ran) return ran;
    if (auto ran = conn.execute(kDeleteThread, thread_id); !ran) return ran;
  }

  // Container counts change by deltas, in ascending container id.
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> deltas;
  for (const auto& [container, unread] : *old_rows) {
    auto& d = deltas[container];
    d.first -= 1;
    d.second -= unread;
  }
  for (const auto& [container, unread] : *new_rows) {
    auto& d = deltas[container];
    d.first += 1;
    d.second += unread;
  }
  for (const auto& [container, d] : deltas) {
    if (d.first == 0 && d.second == 0) continue;
    if (auto ran = conn.execute(kAddToCounts, container, d.first, d.second); !ran) return ran;
  }

  // What changed. The row after is what the refresh wrote (there is none after an emptied thread,
  // and none when there was none before: the writes only update it).
  std::optional<ThreadState> after;
  if (!emptied && *before) {
    after = ThreadState{rebuilt->snapshot, rebuilt->chips, rebuilt->chip_count, (*before)->account_id};
  }
  const std::optional<std::string> fingerprint_after =
      emptied ? std::nullopt : label_fingerprint(rebuilt->labels);

  const bool row_labels_changed =
      before->has_value() != after.has_value() ||
      (before->has_value() && ((*before)->label_ids != after->label_ids ||
                               (*before)->label_count != after->label_count));
  bool position_unchanged =
      (!before->has_value() && !after.has_value()) ||
      (before->has_value() && after.has_value() && (*before)->snapshot.split == after->snapshot.split &&
       (*before)->snapshot.last_msg_at == after->snapshot.last_msg_at);
  if (row_labels_changed) position_unchanged = false;
  bool labels_changed = row_labels_changed;
  if (fingerprint_before != fingerprint_after) {
    labels_changed = true;
    std::optional<std::int64_t> account = known_account;
    if (!account && after.has_value()) account = after->account_id;
    if (account) tx.changes.accounts.insert(*account);
  }

  bool noted = false;
  auto visit = [&](std::int64_t container) {
    auto o = old_rows->find(container);
    auto n = new_rows->find(container);
    const bool same = o != old_rows->end() && n != new_rows->end() && o->second == n->second;
    if (same && position_unchanged) return;
    // The thread's containers are its account's: once the account is noted, only the container is.
    if (*before && tx.changes.accounts.contains((*before)->account_id)) {
      tx.changes.containers.insert(container);
    } else {
      tx.container_changed(container);
    }
    noted = true;
  };
  for (const auto& entry : *old_rows) visit(entry.first);
  for (const auto& entry : *new_rows) visit(entry.first);

  const bool appeared_or_gone = before->has_value() != after.has_value();
  const bool snapshot_changed =
      before->has_value() && after.has_value() && (*before)->snapshot != after->snapshot;
  if (labels_changed || noted || appeared_or_gone || snapshot_changed) tx.changes.threads.insert(thread_id);
  return {};
}

Status refresh_later(WriteTx& tx, std::int64_t thread_id) {
  if (tx.deferring_refreshes == 0) return refresh_thread(tx, thread_id);
  tx.stale_threads.insert(thread_id);
  return {};
}

Status refresh_if_waiting(WriteTx& tx, std::int64_t thread_id) {
  if (tx.stale_threads.erase(thread_id) == 0) return {};
  return refresh_thread(tx, thread_id);
}

Status flush_refreshes(WriteTx& tx) {
  while (!tx.stale_threads.empty()) {
    const std::int64_t thread = *tx.stale_threads.begin();
    tx.stale_threads.erase(tx.stale_threads.begin());
    if (auto ok = refresh_thread(tx, thread); !ok) return ok;
  }
  return {};
}

}  // namespace aggregate

namespace threads {

namespace {
constexpr std::string_view kNewestReceivedInInbox = VL_NEWEST_RECEIVED_IN_INBOX("m");
constexpr std::string_view kLatestReceived = VL_LATEST_RECEIVED("m");
#undef VL_NEWEST_RECEIVED_IN_INBOX
#undef VL_LATEST_RECEIVED
#undef VL_RECEIVED
}  // namespace

Result<std::optional<std::int64_t>> triage_message(db::Connection& conn, std::int64_t thread_id) {
  auto in_inbox = conn.query_int64(kNewestReceivedInInbox, thread_id);
  if (!in_inbox) return std::unexpected(in_inbox.error());
  if (*in_inbox) return *in_inbox;
  return conn.query_int64(kLatestReceived, thread_id);
}

Result<std::optional<std::int64_t>> latest_received_message(db::Connection& conn, std::int64_t thread_id) {
  return conn.query_int64(kLatestReceived, thread_id);
}

}  // namespace threads

namespace labels {

Result<std::vector<std::int64_t>> shown_thread_labels(db::Connection& conn, std::int64_t thread_id) {
  constexpr std::string_view kShown =
      "SELECT l.id FROM label l\n"
      " WHERE l.scope != 'system' AND l.pending IS NOT 'delete'\n"
      "   AND l.id IN (SELECT ml.label_id FROM message m JOIN message_label ml ON ml.message_id = m.id\n"
      "                 WHERE m.thread_id = ?1)\n"
      " ORDER BY l.position, l.name, l.id";
  auto st = conn.prepare(kShown);
  if (!st) return std::unexpected(st.error());
  st->bind(1, thread_id);
  return db::collect_ids(*st);
}

}  // namespace labels

namespace lookups {

Result<std::optional<RoleAndName>> container_role_and_name(db::Connection& conn, std::int64_t container_id) {
  constexpr std::string_view kSql = "SELECT role, name FROM container WHERE id = ?1";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, container_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<RoleAndName>{};
  auto role = st->get_opt_text(0);
  if (!role) return std::unexpected(role.error());
  auto name = st->get_text(1);
  if (!name) return std::unexpected(name.error());
  return std::optional<RoleAndName>(RoleAndName{std::move(*role), std::move(*name)});
}

Result<std::optional<ThreadAndSubject>> message_thread_and_subject(db::Connection& conn, std::int64_t message_id) {
  constexpr std::string_view kSql = "SELECT thread_id, subject FROM message WHERE id = ?1";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, message_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<ThreadAndSubject>{};
  auto thread = st->get_int64(0);
  if (!thread) return std::unexpected(thread.error());
  auto subject = st->get_opt_text(1);
  if (!subject) return std::unexpected(subject.error());
  return std::optional<ThreadAndSubject>(ThreadAndSubject{*thread, std::move(*subject)});
}

Result<std::optional<std::int64_t>> message_thread(db::Connection& conn, std::int64_t message_id) {
  return conn.query_int64("SELECT thread_id FROM message WHERE id = ?1", message_id);
}

Result<std::int64_t> thread_message_count(db::Connection& conn, std::int64_t thread_id) {
  auto n = conn.query_int64("SELECT count(*) FROM message WHERE thread_id = ?1", thread_id);
  if (!n) return std::unexpected(n.error());
  return n->value_or(0);
}

Result<std::optional<std::int64_t>> message_date(db::Connection& conn, std::int64_t message_id) {
  return conn.query_int64("SELECT date FROM message WHERE id = ?1", message_id);
}

}  // namespace lookups

}  // namespace velmorant
