#include "support/plain_pages.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace velmorant::bench_support {

struct PlainPages::Impl {
  explicit Impl(sqlite3* db) : db(db) {}
  ~Impl() {
    for (auto& [sql, st] : statements) sqlite3_finalize(st);
  }

  // A statement prepared once, reset for its next use.
  sqlite3_stmt* get(std::string_view sql) {
    auto it = statements.find(sql);
    if (it == statements.end()) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr) !=
          SQLITE_OK) {
        failed = true;
        return nullptr;
      }
      it = statements.emplace(sql, st).first;
    }
    sqlite3_reset(it->second);
    return it->second;
  }
  void text(sqlite3_stmt* st, int i, std::string_view v) {
    sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
  }
  void run(sqlite3_stmt* st) {
    if (st == nullptr) return;
    int rc = 0;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) failed = true;
  }
  std::int64_t one(sqlite3_stmt* st) {
    if (st == nullptr || sqlite3_step(st) != SQLITE_ROW) return 0;
    return sqlite3_column_int64(st, 0);
  }

  bool write(const std::vector<RemoteMessage>& messages);

  sqlite3* db;
  std::map<std::string_view, sqlite3_stmt*> statements;
  std::int64_t next_id = 1;
  std::int64_t work_label = 0;
  bool failed = false;
};

namespace {

constexpr std::string_view kThreadOf =
    "SELECT thread_id FROM message WHERE account_id = 1 AND rfc_message_id = ?1 ORDER BY thread_id LIMIT 1";
constexpr std::string_view kNewThread =
    "INSERT INTO thread(account_id, subject_key, subject, last_msg_at) VALUES (1, ?1, ?2, ?3)";
constexpr std::string_view kContact = "SELECT id FROM contact WHERE account_id = 1 AND email = ?1";
constexpr std::string_view kNewContact = "INSERT INTO contact(account_id, email, name) VALUES (1, ?1, ?2)";
constexpr std::string_view kScore =
    "UPDATE contact SET score = coalesce(score, 0) + 1, last_contacted_at = max(coalesce(last_contacted_at, 0), ?2)"
    " WHERE id = ?1";
constexpr std::string_view kMessage =
    "INSERT INTO message(id, account_id, thread_id, remote_id, rfc_message_id, in_reply_to, references_, date,"
    " sender, subject, snippet, is_read, flag_state, is_draft, has_attachments, body_state, from_contact_id)"
    " VALUES (?1, 1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 0, 0, 0, 0, ?12)";
constexpr std::string_view kRef = "INSERT OR IGNORE INTO message_ref(account_id, ref_id, message_id) VALUES (1, ?1, ?2)";
constexpr std::string_view kContainer = "INSERT INTO message_container(message_id, container_id) VALUES (?1, ?2)";
constexpr std::string_view kLabel = "INSERT INTO message_label(message_id, label_id) VALUES (?1, ?2)";
constexpr std::string_view kParticipant =
    "INSERT INTO message_participant(message_id, contact_id, role) VALUES (?1, ?2, 0)";
constexpr std::string_view kText = "INSERT INTO message_text(id, subject, from_, to_, body) VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kIndexText =
    "INSERT INTO message_fts(rowid, subject, from_, to_, body)"
    " SELECT id, subject, from_, to_, body FROM message_text WHERE id >= ?1 AND id < ?2";
constexpr std::string_view kThreadRow =
    "UPDATE thread SET (last_msg_at, last_msg_id, msg_count, unread_count, subject, snippet, sender) ="
    " (SELECT max(date), id, count(*), sum(is_read = 0), subject, snippet, sender FROM message WHERE thread_id = ?1)"
    " WHERE id = ?1";
constexpr std::string_view kDropListRows = "DELETE FROM thread_container WHERE thread_id = ?1";
constexpr std::string_view kListRows =
    "INSERT INTO thread_container(container_id, last_msg_at, thread_id, unread, split)"
    " SELECT mc.container_id, max(m.date), ?1, max(m.is_read = 0), 'unsure'"
    " FROM message m JOIN message_container mc ON mc.message_id = m.id WHERE m.thread_id = ?1"
    " GROUP BY mc.container_id";
constexpr std::string_view kDropLabelRows = "DELETE FROM thread_label WHERE thread_id = ?1";
constexpr std::string_view kLabelRows =
    "INSERT INTO thread_label(label_id, last_msg_at, thread_id, unread)"
    " SELECT ml.label_id, max(m.date), ?1, max(m.is_read = 0)"
    " FROM message m JOIN message_label ml ON ml.message_id = m.id WHERE m.thread_id = ?1 GROUP BY ml.label_id";
constexpr std::string_view kCounts =
    "UPDATE container SET total_count = total_count + ?2, unread_count = unread_count + ?3 WHERE id = ?1";

// A Message-ID as the store keeps it: without its angle brackets when it has them.
std::string bare_id(std::string_view id) {
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  return std::string(id);
}

}  // namespace

bool PlainPages::Impl::write(const std::vector<RemoteMessage>& messages) {
  const std::int64_t first = next_id;
  std::set<std::int64_t> threads;
  std::map<std::int64_t, std::int64_t> new_threads;  // messages of threads made in this page
  for (const RemoteMessage& m : messages) {
    const std::int64_t id = next_id++;
    const std::string own = bare_id(m.message_id.value_or(m.remote_id));
    std::int64_t thread = 0;
    if (m.in_reply_to) {
      const std::string parent = bare_id(*m.in_reply_to);
      sqlite3_stmt* st = get(kThreadOf);
      text(st, 1, parent);
      thread = one(st);
    }
    if (thread == 0) {
      sqlite3_stmt* st = get(kNewThread);
      text(st, 1, m.subject);
      text(st, 2, m.subject);
      sqlite3_bind_int64(st, 3, m.date);
      run(st);
      thread = sqlite3_last_insert_rowid(db);
    }
    threads.insert(thread);

    sqlite3_stmt* st = get(kContact);
    const MailAddress sender = m.sender.value_or(MailAddress{});
    const std::string sender_name = sender.name.value_or(std::string());
    text(st, 1, sender.email);
    std::int64_t contact = one(st);
    if (contact == 0) {
      st = get(kNewContact);
      text(st, 1, sender.email);
      text(st, 2, sender_name);
      run(st);
      contact = sqlite3_last_insert_rowid(db);
    }
    st = get(kScore);
    sqlite3_bind_int64(st, 1, contact);
    sqlite3_bind_int64(st, 2, m.date);
    run(st);

    std::string refs;
    for (const std::string& r : m.references) {
      if (!refs.empty()) refs += ' ';
      refs += bare_id(r);
    }
    const std::string reply = m.in_reply_to ? bare_id(*m.in_reply_to) : std::string();
    st = get(kMessage);
    sqlite3_bind_int64(st, 1, id);
    sqlite3_bind_int64(st, 2, thread);
    text(st, 3, m.remote_id);
    text(st, 4, own);
    if (m.in_reply_to) text(st, 5, reply); else sqlite3_bind_null(st, 5);
    text(st, 6, refs);
    sqlite3_bind_int64(st, 7, m.date);
    text(st, 8, sender.shown_name());
    text(st, 9, m.subject);
    text(st, 10, m.snippet);
    sqlite3_bind_int64(st, 11, m.read ? 1 : 0);
    sqlite3_bind_int64(st, 12, contact);
    run(st);
    for (const std::string& r : m.references) {
      st = get(kRef);
      const std::string ref = bare_id(r);
      text(st, 1, ref);
      sqlite3_bind_int64(st, 2, id);
      run(st);
    }
    st = get(kContainer);
    sqlite3_bind_int64(st, 1, id);
    const std::string_view folder = m.containers.empty() ? std::string_view() : std::string_view(m.containers.front());
    sqlite3_bind_int64(st, 2, folder == "INBOX" || folder == "inbox" ? 1 : folder == "ARCHIVE" || folder == "archive" ? 2 : 3);
    run(st);
    if (!m.labels.empty()) {
      st = get(kLabel);
      sqlite3_bind_int64(st, 1, id);
      sqlite3_bind_int64(st, 2, work_label);
      run(st);
    }
    st = get(kParticipant);
    sqlite3_bind_int64(st, 1, id);
    sqlite3_bind_int64(st, 2, contact);
    run(st);
    const std::string from = sender_name + " " + sender.email;
    const std::string to = "Me bench@example.com";
    st = get(kText);
    sqlite3_bind_int64(st, 1, id);
    text(st, 2, m.subject);
    text(st, 3, from);
    text(st, 4, to);
    text(st, 5, m.snippet);
    run(st);
  }
  sqlite3_stmt* st = get(kIndexText);
  sqlite3_bind_int64(st, 1, first);
  sqlite3_bind_int64(st, 2, next_id);
  run(st);
  for (std::int64_t thread : threads) {
    for (std::string_view sql : {kThreadRow, kDropListRows, kListRows, kDropLabelRows, kLabelRows}) {
      st = get(sql);
      sqlite3_bind_int64(st, 1, thread);
      run(st);
    }
  }
  for (std::int64_t container = 1; container <= 3; ++container) {
    st = get(kCounts);
    sqlite3_bind_int64(st, 1, container);
    sqlite3_bind_int64(st, 2, 1);
    sqlite3_bind_int64(st, 3, 1);
    run(st);
  }
  for (auto& [sql, statement] : statements) sqlite3_reset(statement);
  return !failed;
}

PlainPages::PlainPages() {
  if (!temp_.ok() || !add_bench_account(temp_.store(), "{}")) return;
  // The program runs on the store's writer connection (the store's schema, tokenizer and
  // settings), inside one writer job per page, through statements of its own.
  auto made = writer::call(temp_.store().writer, false, [&](WriteTx& tx) -> Status {
    impl_ = std::make_unique<Impl>(tx.conn.handle());
    // The program feeds the full-text index itself, once per page.
    if (auto ran = tx.conn.exec("DROP TRIGGER message_text_ai; DROP TRIGGER message_text_au"); !ran) return ran;
    if (auto ran = tx.conn.execute("INSERT INTO label(account_id, scope, remote_id, name) VALUES (1, 'user', 'Work', 'Work')");
        !ran) {
      return ran;
    }
    impl_->work_label = tx.conn.last_insert_rowid();
    return {};
  });
  ok_ = made.has_value();
}

PlainPages::~PlainPages() {
  // The statements go on the writer thread, before the store closes the connection.
  if (impl_) (void)writer::call(temp_.store().writer, false, [&](WriteTx&) -> Status {
    impl_.reset();
    return {};
  });
}

bool PlainPages::apply(const std::vector<RemoteMessage>& messages) {
  // One transaction per page: the writer job's own.
  auto ran = writer::call(temp_.store().writer, false, [&](WriteTx&) -> Status {
    if (!impl_->write(messages)) return store_error("plain page failed");
    return {};
  });
  return ran.has_value();
}

namespace {
int count_statement(unsigned type, void* context, void*, void* x) {
  if (type != SQLITE_TRACE_STMT) return 0;
  const auto* sql = static_cast<const char*>(x);
  // Trigger programs are reported with their text as "-- …".
  if (sql != nullptr && sql[0] == '-' && sql[1] == '-') return 0;
  static_cast<std::atomic<std::int64_t>*>(context)->fetch_add(1, std::memory_order_relaxed);
  return 0;
}
}  // namespace

namespace {
int profile_statement(unsigned type, void* context, void* statement, void* x) {
  if (type != SQLITE_TRACE_PROFILE) return 0;
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
  auto& total = (*static_cast<std::map<std::string, StatementProfile::Total>*>(context))[sql ? sql : "?"];
  ++total.count;
  total.ns += static_cast<std::int64_t>(*static_cast<sqlite3_uint64*>(x));
  return 0;
}
}  // namespace

StatementProfile::StatementProfile(Store& store) : store_(store) {
  (void)writer::call(store.writer, false, [&](WriteTx& tx) -> Status {
    sqlite3_trace_v2(tx.conn.handle(), SQLITE_TRACE_PROFILE, profile_statement, &totals_);
    return {};
  }, nullptr, writer::Interactive::own_work);
}

std::map<std::string, StatementProfile::Total> StatementProfile::take() {
  std::map<std::string, Total> out;
  (void)writer::call(store_.writer, false, [&](WriteTx& tx) -> Status {
    sqlite3_trace_v2(tx.conn.handle(), 0, nullptr, nullptr);
    out.swap(totals_);
    return {};
  }, nullptr, writer::Interactive::own_work);
  return out;
}

namespace {
struct LogContext {
  std::vector<StatementLog::Entry>* entries;
  std::map<std::string, int>* text_ids;
};
int log_statement(unsigned type, void* context, void* statement, void* x) {
  if (type != SQLITE_TRACE_PROFILE) return 0;
  auto* log = static_cast<LogContext*>(context);
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
  std::string text(sql ? sql : "?");
  text = text.substr(0, std::min(text.find('\n'), std::size_t{100}));
  const int id = log->text_ids->emplace(text, static_cast<int>(log->text_ids->size())).first->second;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  log->entries->push_back(StatementLog::Entry{std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(),
                                              static_cast<std::int64_t>(*static_cast<sqlite3_uint64*>(x)), id});
  return 0;
}
}  // namespace

StatementLog::StatementLog(Store& store) : store_(store) {
  entries_.reserve(1 << 22);
  (void)writer::call(store.writer, false, [&](WriteTx& tx) -> Status {
    auto* context = new LogContext{&entries_, &text_ids_};
    tx.conn.keep_until_closed(std::shared_ptr<void>(context, [](void* p) { delete static_cast<LogContext*>(p); }));
    sqlite3_trace_v2(tx.conn.handle(), SQLITE_TRACE_PROFILE, log_statement, context);
    return {};
  }, nullptr, writer::Interactive::own_work);
}

void StatementLog::write_tsv(const std::string& path) {
  (void)writer::call(store_.writer, false, [&](WriteTx& tx) -> Status {
    sqlite3_trace_v2(tx.conn.handle(), 0, nullptr, nullptr);
    return {};
  }, nullptr, writer::Interactive::own_work);
  std::vector<std::string> texts(text_ids_.size());
  for (const auto& [text, id] : text_ids_) texts[static_cast<std::size_t>(id)] = text;
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) return;
  for (const auto& e : entries_) {
    std::fprintf(out, "%lld\t%lld\t%s\n", static_cast<long long>(e.end_ns), static_cast<long long>(e.ns),
                 texts[static_cast<std::size_t>(e.text)].c_str());
  }
  std::fclose(out);
}

StatementCounter::StatementCounter(Store& store) {
  (void)writer::call(store.writer, false, [&](WriteTx& tx) -> Status {
    sqlite3_trace_v2(tx.conn.handle(), SQLITE_TRACE_STMT, count_statement, &count_);
    return {};
  }, nullptr, writer::Interactive::own_work);
  count_ = 0;
}

}  // namespace velmorant::bench_support
