/*
 * Opens a store for tests, fills it through small insert helpers, queries it with plain SQL and
 * checks its derived tables against the messages. Inserts and exec run as writer jobs, queries go
 * through read, and a failure in either becomes a std::runtime_error, so a test can use the values
 * directly without unwrapping a Result. The consistency check is built on the same query helper
 * and only reads. The message builders at the end touch no store; they just prepare values for a
 * test to insert.
 */
#include "support/mail_store.hpp"

#include <stdexcept>

#include <functional>

namespace velmorant::mail_testing {

MailStore::MailStore() {
  // The lambda holds its own copy of `clock_` rather than `this`, and loads the value on each
  // call. A test that stores a new time through `clock_` therefore changes what the store reads
  // next, without reopening it.
  auto opened = store::open(dir_.path() / "data", [clock = clock_] { return clock->load(); });
  if (!opened) throw std::runtime_error(opened.error().message);
  store_ = std::move(*opened);
}

MailStore::~MailStore() = default;

namespace {
// Shared by the add_ helpers. The row id is read inside the same job as the insert, because a
// later job on the writer's connection could insert another row and change what last_insert_rowid
// returns.
std::int64_t insert_row(MailStore& s, const std::function<Status(db::Connection&)>& run) {
  auto id = s.write([&](WriteTx& tx) -> Result<std::int64_t> {
    if (auto st = run(tx.conn); !st) return std::unexpected(st.error());
    return tx.conn.last_insert_rowid();
  });
  if (!id) throw std::runtime_error(id.error().message);
  return *id;
}
}  // namespace

std::int64_t MailStore::add_account(const std::string& email, bool multi) {
  return insert_row(*this, [&](db::Connection& c) {
    return c.execute("INSERT INTO account(provider, email, membership, capabilities) VALUES ('fake', ?1, ?2, '{}')",
                     email, multi ? "multi" : "exclusive");
  });
}

// ?2 is bound once and used twice, so the remote id also serves as the name: "INBOX" with role
// "inbox" gives a container whose remote_id and name are both "INBOX".
std::int64_t MailStore::add_container(std::int64_t account_id, const std::string& remote_id,
                                      std::optional<std::string> role) {
  return insert_row(*this, [&](db::Connection& c) {
    return c.execute("INSERT INTO container(account_id, remote_id, role, name) VALUES (?1, ?2, ?3, ?2)", account_id,
                     remote_id, role);
  });
}

std::int64_t MailStore::add_label(std::int64_t account_id, const std::string& scope,
                                  std::optional<std::string> remote_id, const std::string& name,
                                  std::int64_t position) {
  return insert_row(*this, [&](db::Connection& c) {
    return c.execute("INSERT INTO label(account_id, scope, remote_id, name, position) VALUES (?1, ?2, ?3, ?4, ?5)",
                     account_id, scope, remote_id, name, position);
  });
}

// Runs the SQL as a job of its own and does not call refresh_thread. A test that changes messages
// this way has to refresh the affected threads itself if it needs their aggregates, as
// MailFixture::change does in one job.
void MailStore::exec(const std::string& sql) {
  auto done = write([&](WriteTx& tx) { return tx.conn.exec(sql); });
  if (!done) throw std::runtime_error(done.error().message + " in " + sql);
}

// A failed query throws, with the SQL added to the message, while an empty optional from
// query_int64 is passed on. Callers choose what that means; MailFixture::count turns it into -1.
std::optional<std::int64_t> MailStore::int_of(const std::string& sql) {
  auto v = read([&](db::Connection& c) { return c.query_int64(sql); });
  if (!v) throw std::runtime_error(v.error().message + " in " + sql);
  return *v;
}

std::optional<std::string> MailStore::text_of(const std::string& sql) {
  auto v = read([&](db::Connection& c) { return c.query_text(sql); });
  if (!v) throw std::runtime_error(v.error().message + " in " + sql);
  return *v;
}

// Each row becomes one joined string with NULL written as "NULL", so a SQL NULL and the text
// 'NULL' look the same in the result.
std::vector<std::string> MailStore::rows_of(const std::string& sql) {
  auto rows = read([&](db::Connection& c) -> Result<std::vector<std::string>> {
    auto st = c.prepare_uncached(sql);
    if (!st) return std::unexpected(st.error());
    return db::collect_joined_rows(*st, "NULL");
  });
  if (!rows) throw std::runtime_error(rows.error().message + " in " + sql);
  return *rows;
}



namespace {

// Each query lists rows that should not exist; every one found is a disagreement.
constexpr const char* kChecks[] = {
    // Container counts against the list rows.
    "SELECT 'container ' || c.id || ' counts ' || c.total_count || '/' || c.unread_count || ' rows ' ||"
    " (SELECT count(*) FROM thread_container tc WHERE tc.container_id = c.id) || '/' ||"
    " (SELECT count(*) FROM thread_container tc WHERE tc.container_id = c.id AND tc.unread = 1)"
    " FROM container c WHERE c.total_count != (SELECT count(*) FROM thread_container tc WHERE tc.container_id = c.id)"
    " OR c.unread_count != (SELECT count(*) FROM thread_container tc WHERE tc.container_id = c.id AND tc.unread = 1)"
    " ORDER BY c.id",
    // Thread rows against their messages.
    "SELECT 'thread ' || t.id || ' aggregates' FROM thread t WHERE"
    " t.msg_count != (SELECT count(*) FROM message m WHERE m.thread_id = t.id)"
    " OR t.unread_count != (SELECT count(*) FROM message m WHERE m.thread_id = t.id AND m.is_read = 0)"
    " OR t.flagged != (SELECT count(*) > 0 FROM message m WHERE m.thread_id = t.id AND m.flag_state = 1)"
    " OR t.has_attachments != (SELECT count(*) > 0 FROM message m WHERE m.thread_id = t.id AND m.has_attachments)"
    " OR t.last_msg_at IS NOT (SELECT max(date) FROM message m WHERE m.thread_id = t.id)"
    " OR t.last_msg_id IS NOT (SELECT m.id FROM message m WHERE m.thread_id = t.id ORDER BY m.date DESC, m.id DESC"
    " LIMIT 1) ORDER BY t.id",
    "SELECT 'thread ' || t.id || ' has no messages' FROM thread t"
    " WHERE NOT EXISTS (SELECT 1 FROM message m WHERE m.thread_id = t.id) ORDER BY t.id",
    // Expected list rows (a container holding a message of the thread; a Drafts container only
    // for live drafts) against the stored ones, both ways, unread flag and position included.
    "WITH live(id) AS (SELECT m.id FROM message m WHERE m.is_draft = 0 OR (m.id IN"
    " (SELECT mc.message_id FROM message_container mc JOIN container c ON c.id = mc.container_id"
    " WHERE c.role = 'drafts') AND m.id NOT IN (SELECT mc.message_id FROM message_container mc JOIN container c"
    " ON c.id = mc.container_id WHERE c.role = 'trash'))),"
    " want(container_id, thread_id, unread, last_msg_at) AS (SELECT mc.container_id, m.thread_id,"
    " max(m.is_read = 0), t.last_msg_at FROM message m JOIN message_container mc ON mc.message_id = m.id"
    " JOIN container c ON c.id = mc.container_id JOIN thread t ON t.id = m.thread_id"
    " WHERE c.role IS NOT 'drafts' OR m.id IN (SELECT id FROM live) GROUP BY mc.container_id, m.thread_id),"
    " have AS (SELECT container_id, thread_id, unread, last_msg_at FROM thread_container)"
    " SELECT * FROM (SELECT 'missing list row ' || container_id || '/' || thread_id FROM"
    " (SELECT * FROM want EXCEPT SELECT * FROM have)"
    " UNION ALL SELECT 'stray list row ' || container_id || '/' || thread_id FROM"
    " (SELECT * FROM have EXCEPT SELECT * FROM want)) ORDER BY 1",
    "SELECT 'list row split ' || tc.container_id || '/' || tc.thread_id FROM thread_container tc"
    " JOIN thread t ON t.id = tc.thread_id WHERE tc.split != t.split ORDER BY 1",
    // Expected label rows: labels not being deleted, of messages outside Trash and Junk.
    "WITH want(label_id, thread_id, unread, last_msg_at) AS (SELECT ml.label_id, m.thread_id,"
    " max(m.is_read = 0), t.last_msg_at FROM message m JOIN message_label ml ON ml.message_id = m.id"
    " JOIN label l ON l.id = ml.label_id AND l.pending IS NOT 'delete'"
    " JOIN thread t ON t.id = m.thread_id WHERE m.id NOT IN (SELECT mc.message_id FROM message_container mc"
    " JOIN container c ON c.id = mc.container_id WHERE c.role IN ('trash', 'junk'))"
    " GROUP BY ml.label_id, m.thread_id),"
    " have AS (SELECT label_id, thread_id, unread, last_msg_at FROM thread_label)"
    " SELECT * FROM (SELECT 'missing label row ' || label_id || '/' || thread_id FROM"
    " (SELECT * FROM want EXCEPT SELECT * FROM have)"
    " UNION ALL SELECT 'stray label row ' || label_id || '/' || thread_id FROM"
    " (SELECT * FROM have EXCEPT SELECT * FROM want)) ORDER BY 1",
    // Label chips: the number of shown labels.
    "SELECT 'thread ' || t.id || ' label count' FROM thread t WHERE t.label_count !="
    " (SELECT count(DISTINCT l.id) FROM label l JOIN message_label ml ON ml.label_id = l.id"
    " JOIN message m ON m.id = ml.message_id WHERE m.thread_id = t.id AND l.scope != 'system'"
    " AND l.pending IS NOT 'delete') ORDER BY t.id",
};

}  // namespace

// Recomputes the expected rows from the messages and compares them with the stored ones in both
// directions. A list row with the wrong unread flag therefore shows up twice: if (1, 7, unread 1)
// is wanted and (1, 7, unread 0) is stored, the result holds "missing list row 1/7" and "stray
// list row 1/7". Container counts are compared with thread_container, not with messages, so a list
// row absent from both the table and the count is caught only by the list row check. An empty
// result means that every check passed.
std::vector<std::string> index_disagreements(MailStore& store) {
  std::vector<std::string> out;
  // The result follows the order of kChecks, and each query sorts its own rows, so the output is
  // stable between calls. The queries compare nullable columns with IS NOT or EXCEPT, because !=
  // against NULL yields NULL and would drop the row from the report. A query that no longer fits
  // the schema throws from rows_of instead of passing as an empty result.
  for (const char* sql : kChecks) {
    for (auto& row : store.rows_of(sql)) out.push_back(std::move(row));
  }
  return out;
}

// Sets no message_id or in_reply_to, so a test that needs reply headers adds them itself or uses
// conversation_message. The sender is the same for every message, and the snippet follows from the
// id: "m1" gives "snippet of m1".
RemoteMessage message(const std::string& remote_id, std::int64_t date, const std::string& subject,
                      std::vector<std::string> containers) {
  RemoteMessage m;
  m.remote_id = remote_id;
  m.date = date;
  m.subject = subject;
  m.snippet = "snippet of " + remote_id;
  m.containers = std::move(containers);
  m.sender = MailAddress{"sender@example.com", std::string("Sender")};
  return m;
}

// The remote id decides the role in the conversation. Exactly "root" gives subject "Plan" and
// message_id "root@x"; any other id, say "r1", gives "Re: Plan" with in_reply_to "root@x". Replies
// thus all point at the root and never at each other, and they can be inserted before it or
// without it.
RemoteMessage conversation_message(const std::string& remote_id, std::int64_t date,
                                   std::vector<std::string> containers, bool draft) {
  RemoteMessage m = message(remote_id, date, "Plan", std::move(containers));
  if (remote_id == "root") {
    m.message_id = "root@x";
  } else {
    m.in_reply_to = "root@x";
    m.subject = "Re: Plan";
  }
  // The flag is independent of `containers`: a draft meant to be listed in Drafts also needs that
  // container passed in. The list row check counts a draft as live only if it is in a drafts
  // container and not in a trash one.
  m.draft = draft;
  return m;
}

}  // namespace velmorant::mail_testing
