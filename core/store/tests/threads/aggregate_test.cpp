#include "velmorant/store/threads/aggregate.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/mail_fixture.hpp"
#include "velmorant/store/triage/split.hpp"

namespace velmorant {
namespace {

using mail_testing::message;
using mail_testing::MailFixture;

constexpr std::int64_t kT0 = 1'690'000'000'000;

std::string s(std::int64_t v) { return std::to_string(v); }

class Aggregate : public MailFixture {
 protected:
  std::string counts(std::int64_t container) {
    return db_.rows_of("SELECT total_count, unread_count FROM container WHERE id = " + s(container)).at(0);
  }
  // Every row a refresh of `thread` writes: the thread's row, its list and label rows, the folder
  // counts and the list sizes.
  std::vector<std::string> written(std::int64_t thread) {
    const std::string t = s(thread);
    std::vector<std::string> rows = db_.rows_of("SELECT * FROM thread WHERE id = " + t);
    for (const auto& r : db_.rows_of("SELECT * FROM thread_container WHERE thread_id = " + t + " ORDER BY 1, 2"))
      rows.push_back("list " + r);
    for (const auto& r : db_.rows_of("SELECT * FROM thread_label WHERE thread_id = " + t + " ORDER BY 1, 2"))
      rows.push_back("label " + r);
    for (const auto& r : db_.rows_of("SELECT id, total_count, unread_count FROM container ORDER BY id"))
      rows.push_back("counts " + r);
    for (const auto& r : db_.rows_of("SELECT * FROM thread_container_size ORDER BY 1, 2"))
      rows.push_back("size " + r);
    return rows;
  }
};

TEST_F(Aggregate, DeletingTheOnlyMessageDeletesTheThreadWithItsRowsAndCounts) {
  RemoteMessage m = message("a", kT0, "x", {"INBOX", "ARCHIVE"});
  m.labels = {"Work"};
  const auto got = insert(m);
  const std::int64_t thread = thread_of(got.message_id);
  EXPECT_EQ(counts(inbox_), "1|1");
  EXPECT_EQ(counts(archive_), "1|1");
  const std::string id = s(got.message_id);
  const ChangeSummary changes = change("DELETE FROM message_text WHERE id = " + id +
                                           "; DELETE FROM message_container WHERE message_id = " + id +
                                           "; DELETE FROM message_label WHERE message_id = " + id +
                                           "; DELETE FROM message WHERE id = " + id,
                                       {thread});
  EXPECT_EQ(count("SELECT count(*) FROM thread"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM thread_container"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM thread_label"), 0);
  EXPECT_EQ(counts(inbox_), "0|0");
  EXPECT_EQ(counts(archive_), "0|0");
  EXPECT_EQ(changes.containers, (std::set<std::int64_t>{inbox_, archive_}));
  EXPECT_EQ(changes.threads, (std::set<std::int64_t>{thread}));
  EXPECT_EQ(changes.accounts, (std::set<std::int64_t>{account_}));
  // Refreshing a thread that is gone writes and records nothing.
  EXPECT_TRUE(change("", {thread}).empty());
}

TEST_F(Aggregate, MarkingReadMovesOnlyUnreadCountsAndKeepsPositions) {
  const auto got = insert(message("a", kT0, "x", {"INBOX", "ARCHIVE"}));
  const std::int64_t thread = thread_of(got.message_id);
  const auto rows_before = db_.rows_of("SELECT container_id, last_msg_at FROM thread_container ORDER BY 1");
  const ChangeSummary changes = change("UPDATE message SET is_read = 1", {thread});
  EXPECT_EQ(counts(inbox_), "1|0");
  EXPECT_EQ(counts(archive_), "1|0");
  EXPECT_EQ(db_.rows_of("SELECT container_id, last_msg_at FROM thread_container ORDER BY 1"), rows_before);
  EXPECT_EQ(changes.containers, (std::set<std::int64_t>{inbox_, archive_}));
  EXPECT_EQ(changes.threads, (std::set<std::int64_t>{thread}));
  expect_index_consistent();
}

TEST_F(Aggregate, ANewNewestMessageMovesTheThreadInEveryList) {
  RemoteMessage a = message("a", kT0, "x", {"ARCHIVE"});
  a.message_id = "a@x";
  a.read = true;
  const auto ia = insert(a);
  RemoteMessage b = message("b", kT0 + 5, "Re: x", {"INBOX"});
  b.in_reply_to = "a@x";
  b.read = true;
  insert(b);
  // The Archive row's unread flag stayed, but its position changed, so it was noted too.
  EXPECT_EQ(db_.last_changes.containers, (std::set<std::int64_t>{inbox_, archive_}));
  EXPECT_EQ(db_.rows_of("SELECT container_id, last_msg_at FROM thread_container ORDER BY 1"),
            (std::vector<std::string>{s(inbox_) + "|" + s(kT0 + 5), s(archive_) + "|" + s(kT0 + 5)}));
  EXPECT_EQ(db_.rows_of("SELECT last_msg_id, msg_count FROM thread WHERE id = " + s(thread_of(ia.message_id))),
            std::vector<std::string>{s(ia.message_id + 1) + "|2"});
}

TEST_F(Aggregate, RefreshingTwiceRecordsNothingTheSecondTime) {
  RemoteMessage m = message("a", kT0, "مرحبا", {"INBOX"});
  m.labels = {"Work", "CATEGORY"};
  const auto got = insert(m);
  const std::int64_t thread = thread_of(got.message_id);
  const auto state = db_.rows_of("SELECT * FROM thread");
  const auto totals = db_.rows_of("SELECT id, total_count, unread_count FROM container ORDER BY id");
  EXPECT_TRUE(change("", {thread}).empty());
  EXPECT_EQ(db_.rows_of("SELECT * FROM thread"), state);
  EXPECT_EQ(db_.rows_of("SELECT id, total_count, unread_count FROM container ORDER BY id"), totals);
  EXPECT_TRUE(change("", {thread + 1000}).empty());  // no row and no messages
}

TEST_F(Aggregate, LiveDraftsDecideTheDraftsListAndTheDraftMark) {
  RemoteMessage d = message("local:draft-1", kT0, "draft", {"DRAFTS"});
  d.draft = true;
  d.read = true;
  const auto got = insert(d);
  const std::int64_t thread = thread_of(got.message_id);
  const std::string id = s(got.message_id);
  EXPECT_EQ(count("SELECT has_draft FROM thread"), 1);
  EXPECT_EQ(counts(drafts_), "1|0");

  // A draft moved to Trash is no longer live: it leaves Drafts and stops marking the thread.
  change("INSERT INTO message_container(message_id, container_id) VALUES (" + id + ", " + s(trash_) + ")", {thread});
  EXPECT_EQ(count("SELECT has_draft FROM thread"), 0);
  EXPECT_EQ(counts(drafts_), "0|0");
  EXPECT_EQ(counts(trash_), "1|0");

  // A held send marks the thread 2 wherever it is, even when it is no draft.
  change("INSERT INTO draft(client_uuid, account_id, message_id, kind, state) VALUES ('u1', " + s(account_) + ", " +
             id + ", 'new', 'held'); UPDATE message SET is_draft = 0",
         {thread});
  EXPECT_EQ(count("SELECT has_draft FROM thread"), 2);
  // A discarded draft in Drafts does not count.
  change("UPDATE message SET is_draft = 1; UPDATE draft SET state = 'discarded';"
         " DELETE FROM message_container WHERE container_id = " + s(trash_),
         {thread});
  EXPECT_EQ(count("SELECT has_draft FROM thread"), 0);
  expect_index_consistent();
}

// A thread of drafts only names whom its newest draft goes to, by name else by address, as lists
// of drafts do; before, it named the draft's sender, none at all once the service's copy (which
// carries no sender until it is sent) was stored. A reply being written leaves the row to the
// thread's mail, and a draft without recipients keeps its sender.
TEST_F(Aggregate, AThreadOfDraftsNamesWhomItsNewestDraftGoesTo) {
  RemoteMessage d = message("draft-1", kT0, "plans", {"DRAFTS"});
  d.draft = true;
  d.read = true;
  d.sender.reset();
  const auto got = insert(d);
  const std::int64_t thread = thread_of(got.message_id);
  const std::string id = s(got.message_id);
  struct Case {
    const char* name;
    const char* to_json;
    std::optional<std::string> sender;  // none: NULL
    std::string row;
  };
  const Case cases[] = {
      {"names, else addresses", R"([{"name":"Ann Lee","email":"ann@example.com"},{"name":null,"email":"bob@example.com"},)"
                                R"({"name":"  ","email":"cy@example.com"}])",
       std::nullopt, "Ann Lee, bob@example.com, cy@example.com"},
      {"one recipient", R"([{"name":"Ann Lee","email":"ann@example.com"}])", "Me", "Ann Lee"},
      {"no recipients yet: its sender", "[]", "Me", "Me"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    change("DELETE FROM draft; INSERT INTO draft(client_uuid, account_id, message_id, kind, to_json) VALUES ('u1', " +
               s(account_) + ", " + id + ", 'new', '" + c.to_json + "'); UPDATE message SET sender = " +
               (c.sender ? "'" + *c.sender + "'" : std::string("NULL")) + " WHERE id = " + id,
           {thread});
    EXPECT_EQ(db_.text_of("SELECT sender FROM thread WHERE id = " + s(thread)), c.row);
  }

  // A reply being written in a thread of mail: the row is the mail's.
  RemoteMessage a = message("a", kT0 - 100, "question", {"INBOX"});
  a.message_id = "a@x";
  const auto ia = insert(a);
  RemoteMessage r = message("reply", kT0 + 100, "Re: question", {"DRAFTS"});
  r.in_reply_to = "a@x";
  r.draft = true;
  const auto ir = insert(r);
  const std::int64_t mail = thread_of(ia.message_id);
  ASSERT_EQ(thread_of(ir.message_id), mail);
  change("INSERT INTO draft(client_uuid, account_id, message_id, kind, to_json) VALUES ('u2', " + s(account_) + ", " +
             s(ir.message_id) + R"(, 'reply', '[{"name":"Zed","email":"zed@example.com"}]'))",
         {mail});
  EXPECT_EQ(db_.text_of("SELECT sender FROM thread WHERE id = " + s(mail)), "Sender");
  expect_index_consistent();
}

TEST_F(Aggregate, TheSplitComesFromTheTriageMessageAndTheRowFromTheNewest) {
  RemoteMessage a = message("a", kT0, "question", {"INBOX"});
  a.message_id = "a@x";
  const auto ia = insert(a);
  RemoteMessage b = message("b", kT0 + 10, "newer, archived", {"ARCHIVE"});
  b.in_reply_to = "a@x";
  const auto ib = insert(b);
  RemoteMessage c = message("c", kT0 + 20, "my answer", {"SENT"});
  c.in_reply_to = "a@x";
  const auto ic = insert(c);
  const std::int64_t thread = thread_of(ia.message_id);
  ASSERT_EQ(thread_of(ic.message_id), thread);
  change("INSERT INTO triage(message_id, label, confidence, source, model_ver, decided_at) VALUES (" +
             s(ia.message_id) + ", 'act', 1, 'model', 'v', 1), (" + s(ib.message_id) + ", 'read', 1, 'model', 'v', 1)",
         {thread});
  // The newest message is the sent one; the Inbox message decides the split.
  EXPECT_EQ(db_.rows_of("SELECT subject, last_msg_id, split FROM thread"),
            std::vector<std::string>{"my answer|" + s(ic.message_id) + "|act"});
  EXPECT_EQ(db_.rows_of("SELECT DISTINCT split FROM thread_container"), std::vector<std::string>{"act"});
  // Without an Inbox message the newest received one decides; an unknown label is unsure.
  change("DELETE FROM message_container WHERE message_id = " + s(ia.message_id) +
             "; INSERT INTO message_container(message_id, container_id) VALUES (" + s(ia.message_id) + ", " +
             s(archive_) + ")",
         {thread});
  EXPECT_EQ(db_.text_of("SELECT split FROM thread"), "read");
  change("UPDATE triage SET label = 'Read'", {thread});
  EXPECT_EQ(db_.text_of("SELECT split FROM thread"), "unsure");
  expect_index_consistent();
}

TEST_F(Aggregate, ShownLabelsAndTheLabelIndex) {
  const std::int64_t thread = thread_of(insert(message("a", kT0, "x", {"INBOX"})).message_id);
  const std::string mid = s(count("SELECT max(id) FROM message"));
  std::vector<std::int64_t> labels;
  for (int i = 0; i < 5; ++i) {
    labels.push_back(db_.add_label(account_, "local", std::nullopt, "L" + std::to_string(i), 5 - i));
  }
  const std::int64_t system = db_.add_label(account_, "system", "IMPORTANT", "Important");
  std::string sql;
  for (std::int64_t l : labels) sql += "INSERT INTO message_label VALUES (" + mid + ", " + s(l) + ");";
  sql += "INSERT INTO message_label VALUES (" + mid + ", " + s(system) + ");";
  const ChangeSummary changes = change(sql, {thread});
  // Shown in position order, at most three chips, all five counted; the system label is indexed
  // but not shown.
  EXPECT_EQ(db_.rows_of("SELECT label_ids, label_count FROM thread"),
            std::vector<std::string>{s(labels[4]) + "," + s(labels[3]) + "," + s(labels[2]) + "|5"});
  EXPECT_EQ(count("SELECT count(*) FROM thread_label"), 6);
  EXPECT_EQ(changes.accounts, (std::set<std::int64_t>{account_}));
  EXPECT_EQ(changes.containers, (std::set<std::int64_t>{inbox_}));  // the row's chips changed

  // Pending deletion hides a label and takes its index row out, while its membership stays; mail
  // in Junk keeps a label shown but out of the index.
  change("UPDATE label SET pending = 'delete' WHERE id = " + s(labels[4]), {thread});
  EXPECT_EQ(count("SELECT label_count FROM thread"), 4);
  EXPECT_EQ(count("SELECT count(*) FROM thread_label"), 5);
  EXPECT_EQ(count("SELECT count(*) FROM message_label WHERE label_id = " + s(labels[4])), 1);
  change("DELETE FROM message_container; INSERT INTO message_container VALUES (" + mid + ", " + s(junk_) + ")",
         {thread});
  EXPECT_EQ(count("SELECT label_count FROM thread"), 4);
  EXPECT_EQ(count("SELECT count(*) FROM thread_label"), 0);
  expect_index_consistent();
}

TEST_F(Aggregate, RightToLeftFollowsTheSubjectElseTheSender) {
  struct Case {
    const char* subject;
    std::optional<std::string> sender;
    bool rtl;
  };
  const Case cases[] = {
      {"Meeting", std::string("سارة"), true},
      {"Meeting", std::string("Sara"), false},
      {"12: שלום", std::nullopt, true},
      {"-- 42 --", std::nullopt, false},
      {"", std::string("   "), false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    ++n;
    RemoteMessage m = message("m" + std::to_string(n), kT0 + n, c.subject);
    m.sender = c.sender ? std::optional<MailAddress>(MailAddress{"x@example.com", c.sender}) : std::nullopt;
    if (c.sender && c.sender->find_first_not_of(' ') == std::string::npos) m.sender->email = " ";
    const std::int64_t thread = thread_of(insert(m).message_id);
    EXPECT_EQ(count("SELECT rtl FROM thread WHERE id = " + s(thread)), c.rtl ? 1 : 0);
  }
}

TEST_F(Aggregate, EqualDatesBreakTiesByTheGreaterId) {
  RemoteMessage a = message("a", kT0, "first");
  a.message_id = "a@x";
  const auto ia = insert(a);
  RemoteMessage b = message("b", kT0, "second");
  b.in_reply_to = "a@x";
  const auto ib = insert(b);
  EXPECT_EQ(db_.rows_of("SELECT last_msg_id, subject FROM thread WHERE id = " + s(thread_of(ia.message_id))),
            std::vector<std::string>{s(ib.message_id) + "|second"});
}

// A thread of one message that is no draft takes the short way; every other thread the full
// statements. Both must write the same rows: each case's thread is refreshed, then refreshed again
// with its stored count made wrong (a count over one sends the refresh the full way), and every row
// the refresh writes must be the same after both.
TEST_F(Aggregate, AThreadOfOneMessageIsRefreshedTheShortWayToTheSameRows) {
  const std::int64_t work = db_.add_label(account_, "local", std::nullopt, "Work", 2);
  const std::int64_t home = db_.add_label(account_, "local", std::nullopt, "Home", 1);
  const std::int64_t important = db_.add_label(account_, "system", "IMPORTANT", "Important");
  const std::int64_t old = db_.add_label(account_, "local", std::nullopt, "Old", 3);
  int n = 0;
  // Inserts one message (its first refresh takes the short way when it may) and gives its thread.
  auto one = [&](RemoteMessage m) {
    m.remote_id = m.remote_id.starts_with("local:") ? m.remote_id : "m" + std::to_string(++n);
    return thread_of(insert(m).message_id);
  };
  auto labelled = [&](std::int64_t thread, std::vector<std::int64_t> labels) {
    const std::string mid = s(count("SELECT id FROM message WHERE thread_id = " + s(thread)));
    std::string sql;
    for (std::int64_t l : labels) sql += "INSERT INTO message_label VALUES (" + mid + ", " + s(l) + ");";
    change(sql, {thread});
  };
  auto with = [&](std::int64_t thread, const std::string& sql_of_mid) {
    const std::string mid = s(count("SELECT max(id) FROM message WHERE thread_id = " + s(thread)));
    std::string sql = sql_of_mid;
    for (std::size_t at; (at = sql.find("$m")) != std::string::npos;) sql.replace(at, 2, mid);
    change(sql, {thread});
  };
  struct Case {
    const char* name;
    bool short_way;
    std::function<std::int64_t()> make;
  };
  const Case cases[] = {
      {"unread in the Inbox", true, [&] { return one(message("", kT0 + 1, "hello", {"INBOX"})); }},
      {"read, flagged, with attachments, in two folders", true,
       [&] {
         RemoteMessage m = message("", kT0 + 2, "report", {"INBOX", "ARCHIVE"});
         m.read = true;
         m.flag_state = kFlagFlagged;
         m.has_attachments = true;
         return one(m);
       }},
      {"sent, with a triage label", true,
       [&] {
         const std::int64_t t = one(message("", kT0 + 3, "my answer", {"SENT"}));
         with(t, "INSERT INTO triage(message_id, label, confidence, source, model_ver, decided_at)"
                 " VALUES ($m, 'act', 1, 'model', 'v', 1)");
         return t;
       }},
      {"a local message with an unknown label", true,
       [&] {
         const std::int64_t t = one(message("local:out-1", kT0 + 4, "queued", {"INBOX"}));
         with(t, "INSERT INTO triage(message_id, label, confidence, source, model_ver, decided_at)"
                 " VALUES ($m, 'Read', 1, 'model', 'v', 1)");
         return t;
       }},
      {"a held send that is no draft", true,
       [&] {
         const std::int64_t t = one(message("", kT0 + 5, "sending", {"SENT"}));
         with(t, "INSERT INTO draft(client_uuid, account_id, message_id, kind, state) VALUES ('u5', " + s(account_) +
                     ", $m, 'new', 'held')");
         return t;
       }},
      {"a discarded draft row on a message that is no draft", true,
       [&] {
         const std::int64_t t = one(message("", kT0 + 6, "gone", {"INBOX"}));
         with(t, "INSERT INTO draft(client_uuid, account_id, message_id, kind, state) VALUES ('u6', " + s(account_) +
                     ", $m, 'new', 'discarded')");
         return t;
       }},
      {"labels shown and not, in the Inbox", true,
       [&] {
         const std::int64_t t = one(message("", kT0 + 7, "مرحبا", {"INBOX"}));
         labelled(t, {work, home, important});
         return t;
       }},
      {"labels in Trash", true,
       [&] {
         const std::int64_t t = one(message("", kT0 + 8, "old", {"TRASH"}));
         labelled(t, {work});
         return t;
       }},
      {"labels in Junk, one being deleted", true,
       [&] {
         const std::int64_t t = one(message("", kT0 + 9, "spam", {"JUNK", "INBOX"}));
         labelled(t, {work, old});
         change("UPDATE label SET pending = 'delete' WHERE id = " + s(old), {t});
         return t;
       }},
      {"a draft in Drafts", false,
       [&] {
         RemoteMessage d = message("local:draft-1", kT0 + 10, "draft", {"DRAFTS"});
         d.draft = true;
         return one(d);
       }},
      {"two messages", false,
       [&] {
         RemoteMessage a = message("", kT0 + 11, "plan", {"INBOX"});
         a.message_id = "plan@x";
         const std::int64_t t = one(a);
         RemoteMessage b = message("", kT0 + 12, "Re: plan", {"ARCHIVE"});
         b.in_reply_to = "plan@x";
         EXPECT_EQ(one(b), t);
         return t;
       }},
  };
  constexpr std::string_view kThreadFacts = "SELECT c.n, c.unread";
  auto refreshed = [&](std::int64_t thread) {
    return statements_of([&](WriteTx& tx) { return aggregate::refresh_thread(tx, thread); });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t thread = c.make();
    const std::string t = s(thread);
    // The refresh of a thread whose stored row is right, as a sync's next page makes it.
    EXPECT_EQ(runs_of(refreshed(thread), kThreadFacts), c.short_way ? 0u : 1u);
    const auto short_rows = written(thread);
    ASSERT_FALSE(short_rows.empty());
    ASSERT_TRUE(db_.write([&](WriteTx& tx) -> Status { return tx.conn.exec("UPDATE thread SET msg_count = 99 WHERE id = " + t); }));
    EXPECT_EQ(runs_of(refreshed(thread), kThreadFacts), 1u);
    EXPECT_EQ(written(thread), short_rows);
  }
  // A reply that joins a thread in the job that made it sends the refresh the full way at once.
  constexpr std::string_view kOnlyMessage = "SELECT m.id, m.is_draft, m.date";
  const auto statements = statements_of([&](WriteTx& tx) -> Status {
    RemoteMessage a = message("root-j", kT0 + 20, "joined", {"INBOX"});
    a.message_id = "joined@x";
    RemoteMessage b = message("reply-j", kT0 + 21, "Re: joined", {"INBOX"});
    b.in_reply_to = "joined@x";
    std::set<std::int64_t> touched;
    for (const RemoteMessage& m : {a, b}) {
      if (auto in = threading::insert_message(tx, account_, multi_, hint_, m, touched); !in) {
        return std::unexpected(in.error());
      }
    }
    for (std::int64_t t : touched) {
      if (auto ok = aggregate::refresh_thread(tx, t); !ok) return ok;
    }
    return {};
  });
  EXPECT_EQ(runs_of(statements, kOnlyMessage), 0u);
  EXPECT_EQ(runs_of(statements, kThreadFacts), 1u);
  expect_index_consistent();
}

// A message that joins a thread without being its newest leaves the row's date out of the write
// (an UPDATE that sets it rewrites the thread's entry in the subject index even with the same
// value), and a list row whose unread mark alone changes is updated in place; a newest message
// writes the date and lists the thread anew. Either way the rows are those of a refresh from
// scratch, and a refresh that changes nothing writes nothing.
TEST_F(Aggregate, AJoinThatKeepsTheNewestDateLeavesTheDateAndTheListPlacesAsTheyAre) {
  constexpr std::string_view kWithDate = "UPDATE thread SET last_msg_at = ";
  constexpr std::string_view kKeepingDate = "UPDATE thread SET last_msg_id = ";
  constexpr std::string_view kMark = "UPDATE thread_container SET unread = ";
  constexpr std::string_view kRelist = "DELETE FROM thread_container WHERE thread_id = ";
  RemoteMessage root = message("root", kT0 + 50, "plans", {"INBOX"});
  root.message_id = "plans@x";
  root.read = true;
  const std::int64_t thread = thread_of(insert(root).message_id);
  const std::string t = s(thread);
  // The rows a refresh from scratch writes: the stored row made wrong sends it the full way.
  auto from_scratch = [&] {
    EXPECT_TRUE(db_.write([&](WriteTx& tx) -> Status {
      if (auto ran = tx.conn.exec("UPDATE thread SET msg_count = 99, last_msg_at = 0 WHERE id = " + t); !ran) return ran;
      return aggregate::refresh_thread(tx, thread);
    }));
    return written(thread);
  };
  struct Case {
    const char* name;
    std::int64_t date;
    bool read;
    std::vector<std::string> folders;
    std::int64_t newest;  // the row's date after
    bool writes_date;
    std::size_t marks;  // list rows updated in place
    bool relists;       // the list rows deleted and written anew
  };
  const Case cases[] = {
      {"an older reply, unread", kT0 + 10, false, {"INBOX"}, kT0 + 50, false, 1, false},
      {"an older reply, read", kT0 + 20, true, {"INBOX"}, kT0 + 50, false, 0, false},
      {"a reply at the same date", kT0 + 50, true, {"INBOX"}, kT0 + 50, false, 0, false},
      {"a newer reply", kT0 + 90, true, {"INBOX"}, kT0 + 90, true, 0, true},
      {"an older reply, unread again", kT0 + 30, false, {"INBOX"}, kT0 + 90, false, 0, false},
      {"an older reply in a second folder", kT0 + 40, true, {"ARCHIVE"}, kT0 + 90, false, 0, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteMessage reply = message("reply" + s(++n), c.date, "Re: plans", c.folders);
    reply.in_reply_to = "plans@x";
    reply.read = c.read;
    const auto statements = statements_of([&](WriteTx& tx) -> Status {
      std::set<std::int64_t> touched;
      if (auto in = threading::insert_message(tx, account_, multi_, hint_, reply, touched); !in) {
        return std::unexpected(in.error());
      }
      EXPECT_EQ(touched, (std::set<std::int64_t>{thread}));
      return aggregate::refresh_thread(tx, thread);
    });
    EXPECT_EQ(runs_of(statements, kWithDate), c.writes_date ? 1u : 0u);
    EXPECT_EQ(runs_of(statements, kKeepingDate), c.writes_date ? 0u : 1u);
    EXPECT_EQ(runs_of(statements, kMark), c.marks);
    // (A statement is seen again at the start of each trigger it fires.)
    EXPECT_EQ(runs_of(statements, kRelist) > 0, c.relists);
    EXPECT_EQ(count("SELECT last_msg_at FROM thread WHERE id = " + t), c.newest);
    EXPECT_EQ(count("SELECT msg_count FROM thread WHERE id = " + t), n + 1);
    const auto rows = written(thread);
    EXPECT_EQ(from_scratch(), rows);
    expect_index_consistent();
  }
  EXPECT_EQ(counts(inbox_), "1|1");
  EXPECT_EQ(counts(archive_), "1|0");
  // Nothing changed since: the refresh writes no row.
  EXPECT_EQ(rows_changed_by([&](WriteTx& tx) { return aggregate::refresh_thread(tx, thread); }), 0);
}

TEST(SplitFromLabel, OnlyTheFourDecidedNamesMap) {
  EXPECT_EQ(aggregate::split_from_label("act"), Triage::act);
  EXPECT_EQ(aggregate::split_from_label("discard"), Triage::discard);
  EXPECT_EQ(aggregate::split_from_label("Act"), Triage::unsure);
  EXPECT_EQ(aggregate::split_from_label(std::nullopt), Triage::unsure);
  EXPECT_EQ(triage_name(Triage::decide), "decide");
}

}  // namespace
}  // namespace velmorant

namespace velmorant {
namespace {

class AggregateFaults : public mail_testing::MailFixture {};

TEST_F(AggregateFaults, ADamagedMessageRowFailsTheRefreshAndTheJobLeavesNoTrace) {
  const auto got = insert(mail_testing::message("a", 1'690'000'000'000, "x", {"INBOX"}));
  const std::int64_t thread = thread_of(got.message_id);
  const auto before = db_.rows_of("SELECT * FROM thread");
  const auto counts = db_.rows_of("SELECT total_count, unread_count FROM container ORDER BY id");
  auto done = db_.write([&](WriteTx& tx) -> Status {
    if (auto ran = tx.conn.exec("UPDATE message SET subject = X'FF00', is_read = 1"); !ran) return ran;
    return aggregate::refresh_thread(tx, thread);
  });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, CoreError::Kind::Store);
  EXPECT_EQ(db_.rows_of("SELECT * FROM thread"), before);
  EXPECT_EQ(db_.rows_of("SELECT total_count, unread_count FROM container ORDER BY id"), counts);
  EXPECT_EQ(count("SELECT is_read FROM message"), 0);
}

}  // namespace
}  // namespace velmorant
