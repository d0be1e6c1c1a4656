#include "velmorant/store/reads/list_pages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "velmorant/store/views/mailbox_view.hpp"
#include "support/view_recorder.hpp"

namespace velmorant {
namespace {

using mail_testing::message;
using mail_testing::ids_of;
using mail_testing::MailFixture;

constexpr std::int64_t kT0 = 1'700'000'000'000;

std::string s(std::int64_t v) { return std::to_string(v); }


class ListPages : public MailFixture {
 protected:
  // One thread per call, in the Inbox unless told otherwise; gives the thread id.
  std::int64_t add_thread(const std::string& remote_id, std::int64_t date,
                          std::vector<std::string> containers = {"INBOX"}, std::vector<std::string> labels = {}) {
    RemoteMessage m = message(remote_id, date, "Subject " + remote_id, std::move(containers));
    m.labels = std::move(labels);
    return thread_of(insert(m).message_id);
  }
  // Gives the thread's newest message a triage decision and refreshes the thread.
  void decide(std::int64_t thread, const std::string& split) {
    change("INSERT INTO triage(message_id, label, confidence, source, model_ver, decided_at)"
           " SELECT last_msg_id, '" + split + "', 1.0, 'user', 'user', 0 FROM thread WHERE id = " + s(thread),
           {thread});
  }
  ReaderPool& pool() { return *db_.store().readers; }
  std::vector<ListKey> keys(ListScope scope, std::int64_t list, SplitSet splits = 0) {
    auto got = read::list_page_keys(pool(), list, scope, splits);
    EXPECT_TRUE(got) << got.error().message;
    return got.value_or(std::vector<ListKey>{});
  }
  Result<std::vector<ThreadRow>> page(ListScope scope, std::int64_t list, ListKey upper, std::uint32_t limit,
                                      ListKey lower, SplitSet splits = 0) {
    return db_.read([&](db::Connection& c) {
      return queries::list_page_rows(c, scope, splits, list, upper, limit, lower);
    });
  }
};

TEST_F(ListPages, EqualTimesOrderByThreadIdDescendingInKeysAndPages) {
  const std::int64_t a = add_thread("a", kT0);
  const std::int64_t b = add_thread("b", kT0 + 10);
  const std::int64_t c = add_thread("c", kT0);
  const std::int64_t d = add_thread("d", kT0 - 10);
  add_thread("elsewhere", kT0 + 20, {"ARCHIVE"});

  const auto k = keys(ListScope::Container, inbox_);
  ASSERT_EQ(ids_of(k), (std::vector<std::int64_t>{b, c, a, d}));
  EXPECT_EQ(k[1], (ListKey{kT0, c}));

  // A page between two keys includes both bounds; the limit cuts it from the top.
  auto middle = page(ListScope::Container, inbox_, k[1], 2, k[2]);
  ASSERT_TRUE(middle) << middle.error().message;
  EXPECT_EQ(ids_of(*middle), (std::vector<std::int64_t>{c, a}));
  auto one = page(ListScope::Container, inbox_, k[2], 1, k[2]);
  ASSERT_TRUE(one);
  EXPECT_EQ(ids_of(*one), (std::vector<std::int64_t>{a}));
  auto cut = page(ListScope::Container, inbox_, k[0], 2, k[3]);
  ASSERT_TRUE(cut);
  EXPECT_EQ(ids_of(*cut), (std::vector<std::int64_t>{b, c}));

  // The row carries the thread's aggregates.
  const ThreadRow& row = (*one)[0];
  EXPECT_EQ(row.account_id, account_);
  EXPECT_EQ(row.subject, "Subject a");
  EXPECT_EQ(row.sender, "Sender");
  EXPECT_EQ(row.last_msg_at, kT0);
  EXPECT_EQ(row.msg_count, 1u);
  EXPECT_NE(row.last_msg_id, 0);
  EXPECT_EQ(row.flags & row_flags::kRead, 0u);  // unread
  EXPECT_EQ(row.split, Triage::unsure);
}

TEST_F(ListPages, EmptyListsHaveNoKeys) {
  add_thread("a", kT0);
  const std::int64_t label = db_.add_label(account_, "server", "L", "L");
  EXPECT_TRUE(keys(ListScope::Container, archive_).empty());
  EXPECT_TRUE(keys(ListScope::Label, label).empty());
  // An empty split set matches nothing even though the Inbox has a thread.
  EXPECT_TRUE(keys(ListScope::Splits, inbox_, 0).empty());
  EXPECT_EQ(keys(ListScope::Splits, inbox_, 16).size(), 1u);
}

TEST_F(ListPages, SingleAndMultiSplitFormsGiveTheSameThreads) {
  std::vector<std::int64_t> threads;
  const char* splits[] = {"act", "decide", "read", "discard", "unsure", "act", "read"};
  for (int i = 0; i < 7; ++i) {
    threads.push_back(add_thread("m" + s(i), kT0 + (i % 3) * 100));
    if (std::string(splits[i]) != "unsure") decide(threads.back(), splits[i]);
  }
  // The instr form over two splits returns exactly the threads of the two equality forms, in
  // list order.
  for (int bit = 0; bit < 5; ++bit) {
    for (int other = bit + 1; other < 5; ++other) {
      auto merged = keys(ListScope::Splits, inbox_, static_cast<SplitSet>(1 << bit));
      const auto second = keys(ListScope::Splits, inbox_, static_cast<SplitSet>(1 << other));
      merged.insert(merged.end(), second.begin(), second.end());
      std::sort(merged.begin(), merged.end(), [](const ListKey& x, const ListKey& y) {
        return x.last_msg_at != y.last_msg_at ? x.last_msg_at > y.last_msg_at : x.thread_id > y.thread_id;
      });
      EXPECT_EQ(keys(ListScope::Splits, inbox_, static_cast<SplitSet>((1 << bit) | (1 << other))), merged)
          << "splits " << bit << " and " << other;
    }
  }
  EXPECT_EQ(keys(ListScope::Splits, inbox_, 31), keys(ListScope::Container, inbox_));
  EXPECT_EQ(keys(ListScope::Splits, inbox_, 1).size(), 2u);

  // Pages: the equality and the instr statements return the same rows for the same range.
  const auto all = keys(ListScope::Splits, inbox_, 1 | 4);
  ASSERT_EQ(all.size(), 4u);
  auto both = page(ListScope::Splits, inbox_, all.front(), 4, all.back(), 1 | 4);
  ASSERT_TRUE(both) << both.error().message;
  EXPECT_EQ(ids_of(*both), ids_of(all));
  auto act = page(ListScope::Splits, inbox_, all.front(), 4, all.back(), 1);
  ASSERT_TRUE(act);
  for (const auto& r : *act) EXPECT_EQ(r.split, Triage::act);
  EXPECT_EQ(act->size(), 2u);
}

TEST_F(ListPages, LabelListsPageOverTheLabelIndex) {
  const std::int64_t a = add_thread("a", kT0, {"INBOX"}, {"Work"});
  add_thread("b", kT0 + 1, {"INBOX"}, {});
  const std::int64_t c = add_thread("c", kT0 + 2, {"ARCHIVE"}, {"Work"});
  const std::int64_t work = db_.int_of("SELECT id FROM label WHERE remote_id = 'Work'").value();
  const auto k = keys(ListScope::Label, work);
  ASSERT_EQ(ids_of(k), (std::vector<std::int64_t>{c, a}));
  auto rows = page(ListScope::Label, work, k.front(), 2, k.back());
  ASSERT_TRUE(rows);
  EXPECT_EQ(ids_of(*rows), ids_of(k));
  EXPECT_EQ((*rows)[0].label_ids, (std::vector<std::int64_t>{work}));
  EXPECT_EQ((*rows)[0].label_count, 1u);

  auto label_account = read::label_account(pool(), work);
  ASSERT_TRUE(label_account);
  EXPECT_EQ(*label_account, account_);
  EXPECT_EQ(read::inbox_container(pool(), account_).value(), inbox_);
  EXPECT_EQ(read::container_account(pool(), archive_).value(), account_);
  EXPECT_EQ(read::container_account(pool(), 9999).value(), std::nullopt);
  EXPECT_EQ(read::label_account(pool(), 9999).value(), std::nullopt);
}

// A list's first screen (what a view reads when it opens: the length, the first keys, then the rows
// of its first page) is read off the list's own index, newest first: no statement scans or sorts
// every thread of the store, which would grow with the store and hold the window's first list back
// at launch. Checked with SQLite's plans and its count of sorts, with and without statistics.
TEST_F(ListPages, TheFirstScreenOfAListReadsTheListsIndexAndSortsNothing) {
  for (int i = 0; i < 40; ++i) {
    const std::int64_t t = add_thread("m" + s(i), kT0 + i * 1000, {i % 4 == 0 ? "ARCHIVE" : "INBOX"},
                                      i % 2 == 0 ? std::vector<std::string>{"Work"} : std::vector<std::string>{});
    if (i % 3 == 0) decide(t, i % 2 == 0 ? "act" : "read");
  }
  const std::int64_t work = db_.int_of("SELECT id FROM label WHERE remote_id = 'Work'").value();
  struct Case {
    const char* name;
    ListScope scope;
    std::int64_t list;
    SplitSet splits;
    const char* index_table;  // the list's index, which every plan reads by its key
  };
  const std::vector<Case> cases{
      {"the Inbox", ListScope::Container, inbox_, 0, "thread_container"},
      {"one split", ListScope::Splits, inbox_, 1, "thread_container"},
      {"two splits", ListScope::Splits, inbox_, 1 | 4, "thread_container"},
      {"a label", ListScope::Label, work, 0, "thread_label"},
  };
  for (const bool analyzed : {false, true}) {
    SCOPED_TRACE(analyzed ? "with statistics" : "without statistics");
    // A change of the schema after ANALYZE makes every connection read the statistics anew.
    if (analyzed) db_.exec("ANALYZE; CREATE TABLE plan_reload(x); DROP TABLE plan_reload");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      struct Seen {
        std::set<std::string> sql;
        int sorts = 0;
      } seen;
      // At each statement's end: its text and whether it sorted.
      auto profile = [](unsigned, void* context, void* statement, void*) -> int {
        auto* into = static_cast<Seen*>(context);
        auto* st = static_cast<sqlite3_stmt*>(statement);
        if (const char* sql = sqlite3_sql(st)) into->sql.insert(sql);
        into->sorts += sqlite3_stmt_status(st, SQLITE_STMTSTATUS_SORT, 0);
        return 0;
      };
      auto shown = db_.read([&](db::Connection& conn) -> Result<std::size_t> {
        sqlite3_trace_v2(conn.handle(), SQLITE_TRACE_PROFILE, profile, &seen);
        auto rows = [&]() -> Result<std::size_t> {
          auto total = read::list_size(conn, c.list, c.scope, c.splits);
          if (!total) return std::unexpected(total.error());
          auto first = read::list_keys(conn, c.list, c.scope, c.splits, std::nullopt, MailboxView::kFirstKeys + 1);
          if (!first) return std::unexpected(first.error());
          if (first->empty()) return std::size_t{0};
          const std::uint32_t screen = std::min<std::uint32_t>(static_cast<std::uint32_t>(first->size()), 20);
          auto page = queries::list_page_rows(conn, c.scope, c.splits, c.list, first->front(), screen,
                                              (*first)[screen - 1]);
          if (!page) return std::unexpected(page.error());
          return page->size();
        }();
        sqlite3_trace_v2(conn.handle(), 0, nullptr, nullptr);
        return rows;
      });
      ASSERT_TRUE(shown) << shown.error().message;
      EXPECT_GT(*shown, 0u);
      EXPECT_EQ(seen.sorts, 0);
      ASSERT_EQ(seen.sql.size(), 3u);
      for (const std::string& sql : seen.sql) {
        auto plan = db_.read([&](db::Connection& conn) -> Result<std::vector<std::string>> {
          auto st = conn.prepare("EXPLAIN QUERY PLAN " + sql);
          if (!st) return std::unexpected(st.error());
          std::vector<std::string> lines;
          while (*st->step()) lines.push_back(st->text(3));
          return lines;
        });
        ASSERT_TRUE(plan) << plan.error().message;
        ASSERT_FALSE(plan->empty());
        std::string all = sql + "\n";
        for (const std::string& line : *plan) all += line + "\n";
        EXPECT_EQ(all.find("TEMP B-TREE"), std::string::npos) << all;
        for (const std::string& line : *plan) EXPECT_TRUE(line.starts_with("SEARCH ")) << all;
        // The keys and the page lead with the list's index (`tc` in the page's join); the length
        // reads the sizes that index keeps.
        if (sql.find("_size") == std::string::npos) {
          const bool by_list_key = plan->front().starts_with(std::string("SEARCH ") + c.index_table + " ") ||
                                   plan->front().starts_with("SEARCH tc ");
          EXPECT_TRUE(by_list_key) << all;
        }
      }
    }
  }
}

TEST_F(ListPages, PageFallsBackToOneRowPerKeyWhenTheListChanged) {
  const std::int64_t a = add_thread("a", kT0);
  const std::int64_t b = add_thread("b", kT0 + 1);
  const std::int64_t c = add_thread("c", kT0 + 2);
  const std::int64_t d = add_thread("d", kT0 + 3);
  const auto snapshot = keys(ListScope::Container, inbox_);
  ASSERT_EQ(ids_of(snapshot), (std::vector<std::int64_t>{d, c, b, a}));

  // Unchanged list: the range read lines up with the keys.
  auto same = read::list_page(pool(), ListScope::Container, 0, inbox_, account_, snapshot);
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_EQ(ids_of(*same), ids_of(snapshot));

  // After the snapshot: c is deleted, b moves to the Archive, a new thread lands between d and a.
  const std::int64_t c_msg = db_.int_of("SELECT last_msg_id FROM thread WHERE id = " + s(c)).value();
  change("DELETE FROM message_text WHERE id = " + s(c_msg) + "; DELETE FROM message_container WHERE message_id = " +
             s(c_msg) + "; DELETE FROM message WHERE id = " + s(c_msg),
         {c});
  change("UPDATE message_container SET container_id = " + s(archive_) + " WHERE message_id IN "
         "(SELECT id FROM message WHERE thread_id = " + s(b) + ")",
         {b});
  add_thread("new", kT0 + 1);

  auto rows = read::list_page(pool(), ListScope::Container, 0, inbox_, account_, snapshot);
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(ids_of(*rows), ids_of(snapshot));
  // The deleted thread is a placeholder at its key.
  const ThreadRow& gone = (*rows)[1];
  EXPECT_EQ(gone.last_msg_at, kT0 + 2);
  EXPECT_EQ(gone.account_id, account_);
  EXPECT_EQ(gone.flags, 0u);
  EXPECT_EQ(gone.msg_count, 0u);
  EXPECT_EQ(gone.subject, "");
  EXPECT_EQ(gone.split, Triage::unsure);
  // The thread that left the list keeps its current row, read.
  const ThreadRow& moved = (*rows)[2];
  EXPECT_EQ(moved.subject, "Subject b");
  EXPECT_EQ(moved.msg_count, 1u);
  EXPECT_NE(moved.flags & row_flags::kRead, 0u);
  EXPECT_EQ((*rows)[3].subject, "Subject a");
  EXPECT_EQ((*rows)[3].flags & row_flags::kRead, 0u);
}

TEST_F(ListPages, RowsForKeysUsesPrefetchedRowsAndTakesThemOut) {
  const std::int64_t a = add_thread("a", kT0);
  const std::int64_t b = add_thread("b", kT0 + 1);
  const auto snapshot = keys(ListScope::Container, inbox_);
  ThreadRow fake;
  fake.thread_id = b;
  fake.subject = "prefetched";
  std::unordered_map<std::int64_t, ThreadRow> prefetched{{b, fake}, {777, ThreadRow{}}};
  auto rows = db_.read([&](db::Connection& c) {
    return queries::list_rows_for_keys(c, ListScope::Container, inbox_, account_, snapshot, prefetched);
  });
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[0].subject, "prefetched");
  EXPECT_EQ((*rows)[1].thread_id, a);
  EXPECT_EQ((*rows)[1].subject, "Subject a");
  EXPECT_EQ(prefetched.size(), 1u);
  EXPECT_TRUE(prefetched.contains(777));
}

TEST_F(ListPages, RowColumnsMapToFlagsSummaryAndLabels) {
  const std::int64_t t = add_thread("a", kT0);
  const std::int64_t msg = db_.int_of("SELECT last_msg_id FROM thread WHERE id = " + s(t)).value();
  struct Case {
    const char* name;
    std::string thread_sql;   // SET clause for the thread row
    std::string summary_sql;  // full statement, or empty for no summary
    std::uint32_t flags;      // bits other than read
    std::optional<std::string> summary;
    std::vector<std::int64_t> label_ids;
    Triage split;
  };
  const std::string add_summary = "INSERT INTO summary(message_id, content_hash, text, model, prompt_ver, lang, reported)"
                                  " VALUES (" + s(msg) + ", 'h', 'Short', 'm', 'p', ";
  const Case cases[] = {
      {"plain", "has_draft = 0", "", 0, std::nullopt, {}, Triage::unsure},
      {"draft", "has_draft = 1, flagged = 1", "", row_flags::kDraft | row_flags::kFlagged, std::nullopt, {}, Triage::unsure},
      {"sending", "has_draft = 2, has_attachments = 5, rtl = 1", "",
       row_flags::kSending | row_flags::kAttachments | row_flags::kRtl, std::nullopt, {}, Triage::unsure},
      {"other draft value", "has_draft = 3, split = 'Act'", "", 0, std::nullopt, {}, Triage::unsure},
      {"decided split", "split = 'discard'", "", 0, std::nullopt, {}, Triage::discard},
      {"arabic summary shown", "has_draft = 0", add_summary + "'ar', 0)", row_flags::kArabicSummary, "Short", {},
       Triage::unsure},
      {"reported arabic summary", "has_draft = 0", add_summary + "'ar', 1)", row_flags::kArabicSummary,
       std::nullopt, {}, Triage::unsure},
      {"tagged language", "has_draft = 0", add_summary + "'ar-SA', 0)", 0, "Short", {}, Triage::unsure},
      {"label text", "label_ids = '7,,x,9,+4, 5,-2,99999999999999999999'", "", 0, std::nullopt, {7, 9, 4, -2},
       Triage::unsure},
      {"no newest message", "last_msg_id = NULL", add_summary + "'ar', 0)", 0, std::nullopt, {}, Triage::unsure},
  };
  const auto k = keys(ListScope::Container, inbox_);
  for (const Case& c : cases) {
    db_.exec("DELETE FROM summary; UPDATE thread SET has_draft = 0, flagged = 0, has_attachments = 0, rtl = 0,"
             " split = 'unsure', label_ids = '', last_msg_id = " + s(msg) + " WHERE id = " + s(t) +
             "; UPDATE thread SET " + c.thread_sql + " WHERE id = " + s(t) + (c.summary_sql.empty() ? "" : "; ") +
             c.summary_sql);
    auto rows = page(ListScope::Container, inbox_, k[0], 1, k[0]);
    ASSERT_TRUE(rows) << c.name << ": " << rows.error().message;
    ASSERT_EQ(rows->size(), 1u) << c.name;
    const ThreadRow& r = (*rows)[0];
    EXPECT_EQ(r.flags & ~row_flags::kRead, c.flags) << c.name;
    EXPECT_EQ(r.summary, c.summary) << c.name;
    EXPECT_EQ(r.label_ids, c.label_ids) << c.name;
    EXPECT_EQ(r.split, c.split) << c.name;
  }
  db_.exec("UPDATE thread SET last_msg_id = NULL WHERE id = " + s(t));
  auto rows = page(ListScope::Container, inbox_, k[0], 1, k[0]);
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[0].last_msg_id, 0);
}

TEST_F(ListPages, ImpossibleColumnValuesFailTheRead) {
  const std::int64_t t = add_thread("a", kT0);
  add_thread("b", kT0 + 1);
  const auto k = keys(ListScope::Container, inbox_);
  // Values the schema lets through but a row cannot hold.
  const char* breakages[] = {"msg_count = -1", "msg_count = 4294967296", "label_count = -3", "flagged = 'yes'",
                             "split = x'00'", "subject = x'c328'"};
  for (const char* set : breakages) {
    db_.exec(std::string("UPDATE thread SET ") + set + " WHERE id = " + s(t));
    auto rows = page(ListScope::Container, inbox_, k.front(), 2, k.back());
    ASSERT_FALSE(rows) << set;
    EXPECT_TRUE(rows.error().is_store()) << set;
    // The key fallback fails the same way, and never hands back part of the page.
    std::unordered_map<std::int64_t, ThreadRow> none;
    auto per_key = db_.read([&](db::Connection& c) {
      return queries::list_rows_for_keys(c, ListScope::Container, inbox_, account_, k, none);
    });
    EXPECT_FALSE(per_key) << set;
    db_.exec("UPDATE thread SET msg_count = 1, label_count = 0, flagged = 0, split = 'unsure', subject = 'x'"
             " WHERE id = " + s(t));
  }
  auto fine = page(ListScope::Container, inbox_, k.front(), 2, k.back());
  EXPECT_TRUE(fine);
}

TEST_F(ListPages, KeysOfThreadsTellWhereEachThreadStands) {
  std::vector<std::int64_t> inbox_threads;
  for (int i = 0; i < 64; ++i) inbox_threads.push_back(add_thread("m" + s(i), kT0 + i, {"INBOX"}, {"Work"}));
  decide(inbox_threads[3], "act");
  const std::int64_t archived = add_thread("x", kT0, {"ARCHIVE"});
  const std::int64_t work = db_.int_of("SELECT id FROM label WHERE remote_id = 'Work'").value();

  std::set<std::int64_t> asked(inbox_threads.begin(), inbox_threads.end());
  asked.insert(archived);
  asked.insert(424242);
  auto container = read::list_keys_of_threads(pool(), ListScope::Container, inbox_, asked, std::nullopt);
  ASSERT_TRUE(container) << container.error().message;
  ASSERT_EQ(container->size(), asked.size());
  auto it = asked.begin();
  for (const auto& [id, at] : *container) {
    EXPECT_EQ(id, *it++);  // ascending thread id
    if (id == archived || id == 424242) {
      EXPECT_FALSE(at) << id;
    } else {
      EXPECT_TRUE(at) << id;
    }
  }
  EXPECT_EQ((*container)[3].second, kT0 + 3);

  auto act = read::list_keys_of_threads(pool(), ListScope::Splits, inbox_, {inbox_threads[3], inbox_threads[4]},
                                        views::split_filter_text(1));
  ASSERT_TRUE(act);
  EXPECT_EQ((*act)[0].second, kT0 + 3);
  EXPECT_EQ((*act)[1].second, std::nullopt);
  auto act_unsure = read::list_keys_of_threads(pool(), ListScope::Splits, inbox_,
                                               {inbox_threads[3], inbox_threads[4]}, views::split_filter_text(1 | 16));
  ASSERT_TRUE(act_unsure);
  EXPECT_EQ((*act_unsure)[1].second, kT0 + 4);

  auto label = read::list_keys_of_threads(pool(), ListScope::Label, work, {inbox_threads[0], archived}, std::nullopt);
  ASSERT_TRUE(label);
  EXPECT_EQ((*label)[0].second, kT0);
  EXPECT_EQ((*label)[1].second, std::nullopt);
  // A split text never matches a label list.
  auto label_split = read::list_keys_of_threads(pool(), ListScope::Label, work, {inbox_threads[0]}, "act");
  ASSERT_TRUE(label_split);
  EXPECT_EQ((*label_split)[0].second, std::nullopt);
}

TEST_F(ListPages, RowsByIdsKeepTheAccountsThreadsAndReadTheirOwnUnreadCount) {
  const std::int64_t a = add_thread("a", kT0);
  const std::int64_t b = add_thread("b", kT0 + 1, {"ARCHIVE"});
  change("UPDATE message SET is_read = 1 WHERE thread_id = " + s(b), {b});
  const std::int64_t other = db_.add_account("other@example.com", true);
  db_.exec("INSERT INTO thread(id, account_id, subject, last_msg_at) VALUES (900, " + s(other) + ", 'theirs', 1)");

  auto rows = db_.read([&](db::Connection& c) {
    return queries::list_rows_by_ids(c, "[" + s(b) + "," + s(a) + ",900,12345," + s(a) + "]", account_);
  });
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->at(a).flags & row_flags::kRead, 0u);
  EXPECT_NE(rows->at(b).flags & row_flags::kRead, 0u);

  auto empty = db_.read([&](db::Connection& c) { return queries::list_rows_by_ids(c, "[]", account_); });
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto bad = db_.read([&](db::Connection& c) { return queries::list_rows_by_ids(c, "[1,", account_); });
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is_store());
  EXPECT_NE(bad.error().message.find("JSON"), std::string::npos) << bad.error().message;

  auto mine = db_.read([&](db::Connection& c) {
    return queries::threads_of_account(c, "[900," + s(b) + ",5555," + s(a) + "]", account_);
  });
  ASSERT_TRUE(mine);
  EXPECT_EQ(*mine, (std::set<std::int64_t>{a, b}));
}

TEST(SplitFilterText, NamesTheSplitsInTheirFixedOrder) {
  struct Case {
    SplitSet splits;
    const char* text;
  };
  const Case cases[] = {{0, ""}, {1 | 4, "act,read"}, {4 | 1, "act,read"}, {31, "act,decide,read,discard,unsure"},
                        {16 | 8, "discard,unsure"}, {0xE0, ""}, {0xE2, "decide"}};
  for (const Case& c : cases) EXPECT_EQ(views::split_filter_text(c.splits), c.text) << int(c.splits);
}

}  // namespace
}  // namespace velmorant
