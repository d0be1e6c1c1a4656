/*
 * Exercises per-message summaries in the store: saving one, loading the one a thread shows,
 * reporting it as wrong and hiding a thread's summaries. Rows belong to messages while load,
 * report and hide take a thread, so the results depend on which message counts as the newest
 * received one. Each helper runs in a read or write of its own, and db_.last_changes has to be
 * checked right after the write in question, since a later write replaces it.
 */
#include "velmorant/store/ai/summary.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mail_fixture.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::message;

constexpr std::int64_t kT0 = 1'700'000'000'000;

std::string s(std::int64_t v) { return std::to_string(v); }

class Summaries : public MailFixture {
 protected:
  std::int64_t add(const std::string& remote_id, std::int64_t date, std::vector<std::string> containers = {"INBOX"},
                   bool draft = false) {
    return insert(mail_testing::conversation_message(remote_id, date, std::move(containers), draft)).message_id;
  }
  // The hash is built from the text, so saving another text for the same message changes
  // content_hash as well. The Status is returned unchecked because some tests expect the save to
  // fail.
  Status save(std::int64_t message_id, const std::string& text, LangGroup lang = LangGroup::latin) {
    return db_.write([&](WriteTx& tx) {
      return summary::save_summary(tx, message_id, text, lang, "model-a", "summary-v1", "hash-" + text);
    });
  }
  // True means that the call changed something. A store error also comes back as false, but it is
  // recorded as a test failure first, so an EXPECT_FALSE can't pass over it.
  bool hide(std::int64_t thread) {
    auto r = db_.write([&](WriteTx& tx) { return summary::hide_thread_summaries(tx, thread); });
    EXPECT_TRUE(r) << r.error().message;
    return r.value_or(false);
  }
  bool report(std::int64_t thread) {
    auto r = db_.write([&](WriteTx& tx) { return summary::report_summary(tx, thread); });
    EXPECT_TRUE(r) << r.error().message;
    return r.value_or(false);
  }
  // An empty result means that the thread has nothing to show; an error gives the same result
  // after failing the test.
  std::optional<ThreadSummary> load(std::int64_t thread) {
    auto r = db_.read([&](db::Connection& c) { return summary::load_summary(c, thread); });
    EXPECT_TRUE(r) << r.error().message;
    return r.value_or(std::nullopt);
  }
  // Gives -1 when the query yields no value, as for a message without a summary row.
  std::int64_t reported(std::int64_t message_id) {
    return db_.int_of("SELECT reported FROM summary WHERE message_id = " + s(message_id)).value_or(-1);
  }
};

TEST(LangGroups, NamesRoundTripAndOnlyExactNamesRead) {
  for (LangGroup g : {LangGroup::ar, LangGroup::latin, LangGroup::other}) {
    EXPECT_EQ(lang_group_from_name(lang_group_name(g)), g);
  }
  EXPECT_EQ(lang_group_name(LangGroup::ar), "ar");
  EXPECT_EQ(lang_group_from_name("Ar"), std::nullopt);
  EXPECT_EQ(lang_group_from_name(""), std::nullopt);
}

TEST_F(Summaries, SaveStoresTheRowClearsOnlyItsSummarizeWorkAndMarksTheThread) {
  const auto root = add("root", kT0);
  const auto thread = thread_of(root);
  // The embed row is the control: removing work by message id alone would delete it too.
  db_.exec("INSERT INTO ai_work(message_id, task, lane) VALUES (" + s(root) + ", 'summarize', 2), (" + s(root) +
           ", 'embed', 5)");
  ASSERT_TRUE(save(root, "Lunch on Friday", LangGroup::other));
  EXPECT_EQ(db_.rows_of("SELECT message_id, content_hash, text, model, prompt_ver, lang, reported FROM summary"),
            (std::vector<std::string>{s(root) + "|hash-Lunch on Friday|Lunch on Friday|model-a|summary-v1|other|0"}));
  EXPECT_EQ(db_.rows_of("SELECT task FROM ai_work ORDER BY task"), (std::vector<std::string>{"embed"}));
  // save gets a message id, yet the change is announced for the message's thread.
  EXPECT_EQ(db_.last_changes.threads, (std::set<std::int64_t>{thread}));
  EXPECT_EQ(load(thread), (ThreadSummary{"Lunch on Friday", false}));
}

TEST_F(Summaries, UnknownMessageIsNotFoundAndWritesNothing) {
  auto r = save(999, "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_not_found());
  EXPECT_EQ(count("SELECT count(*) FROM summary"), 0);
}

TEST_F(Summaries, TaskRemovalFailureLeavesNoSummary) {
  const auto root = add("root", kT0);
  db_.exec("INSERT INTO ai_work(message_id, task, lane) VALUES (" + s(root) + ", 'summarize', 2)");
  // The trigger makes removal of the summarize row fail in the middle of the save. Whichever of
  // its two writes save does first, the failed transaction must leave neither behind: no summary
  // row, and the work row still queued.
  db_.exec("CREATE TRIGGER refuse AFTER DELETE ON ai_work BEGIN SELECT RAISE(ABORT, 'queue is locked'); END");
  auto r = save(root, "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_store());
  EXPECT_EQ(r.error().message, "queue is locked");
  EXPECT_EQ(count("SELECT count(*) FROM summary"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM ai_work"), 1);
}

TEST_F(Summaries, ShownSummaryIsRightToLeftOnlyForArabic) {
  const auto root = add("root", kT0);
  const auto thread = thread_of(root);
  struct Case {
    const char* name;
    const char* lang_sql;
    bool rtl;
  };
  const Case cases[] = {{"ar", "'ar'", true}, {"latin", "'latin'", false}, {"other", "'other'", false},
                        {"written before the column", "NULL", false}, {"upper case", "'AR'", false}};
  // One saved row serves all cases. Each case overwrites lang in SQL, which lets NULL and 'AR',
  // values outside the LangGroup names, reach the loader; both must load as left-to-right and not
  // as an error.
  ASSERT_TRUE(save(root, "text"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_.exec(std::string("UPDATE summary SET lang = ") + c.lang_sql);
    EXPECT_EQ(load(thread), (ThreadSummary{"text", c.rtl}));
  }
}

TEST_F(Summaries, OnlyTheNewestReceivedMessagesSummaryIsShownOrReported) {
  const auto root = add("root", kT0);
  const auto thread = thread_of(root);
  ASSERT_TRUE(save(root, "old"));
  EXPECT_EQ(load(thread), (ThreadSummary{"old", false}));

  // Later mail of the user's own, a draft and a local message do not count as received.
  add("mine", kT0 + 10, {"SENT"});
  add("draft", kT0 + 20, {"DRAFTS"}, true);
  // This one lies in INBOX as received mail does, so its container can't be what rules it out; the
  // "local:" remote id is.
  add("local:abc", kT0 + 30, {"INBOX"});
  EXPECT_EQ(load(thread), (ThreadSummary{"old", false}));

  // At kT0 + 40 the reply becomes the newest received message. It has no summary, so the thread
  // shows nothing; there is no fallback to the older text, which was written before the reply
  // came.
  const auto reply = add("reply", kT0 + 40);
  ASSERT_EQ(thread_of(reply), thread);
  EXPECT_EQ(load(thread), std::nullopt);
  EXPECT_FALSE(report(thread));  // the newest received message has no summary; the older one is left alone
  EXPECT_EQ(reported(root), summary::kShown);
  // A report that finds nothing to mark must not announce the thread as changed.
  EXPECT_TRUE(db_.last_changes.threads.empty());
}

TEST_F(Summaries, ThreadWithoutReceivedMailHasNothingToShowOrReport) {
  const auto mine = add("root", kT0, {"SENT"});
  const auto thread = thread_of(mine);
  // The row does exist, so the empty load and the refused report below come from the message being
  // sent mail, not from a missing summary.
  ASSERT_TRUE(save(mine, "mine"));
  EXPECT_EQ(load(thread), std::nullopt);
  EXPECT_FALSE(report(thread));
  EXPECT_EQ(reported(mine), summary::kShown);
}

TEST_F(Summaries, ReportedSummaryStaysReportedWhenRewrittenAndANewerOneShows) {
  const auto root = add("root", kT0);
  const auto thread = thread_of(root);
  ASSERT_TRUE(save(root, "wrong"));
  EXPECT_TRUE(report(thread));
  EXPECT_EQ(db_.last_changes.threads, (std::set<std::int64_t>{thread}));
  // A second report finds the row already marked and returns false.
  EXPECT_FALSE(report(thread));
  EXPECT_EQ(load(thread), std::nullopt);

  // Saving again replaces the text but keeps the reported mark; resetting it would bring a summary
  // back into view for a message whose summary was reported.
  ASSERT_TRUE(save(root, "still wrong"));
  EXPECT_EQ(reported(root), summary::kReported);
  EXPECT_EQ(db_.text_of("SELECT text FROM summary WHERE message_id = " + s(root)), "still wrong");
  EXPECT_EQ(load(thread), std::nullopt);

  // Reported is not hidden: the next message's summary starts shown.
  const auto reply = add("reply", kT0 + 10);
  ASSERT_TRUE(save(reply, "better", LangGroup::ar));
  EXPECT_EQ(reported(reply), summary::kShown);
  EXPECT_EQ(load(thread), (ThreadSummary{"better", true}));
}

TEST_F(Summaries, HiddenThreadStaysHiddenForLaterSummaries) {
  const auto root = add("root", kT0);
  const auto middle = add("middle", kT0 + 10);
  const auto thread = thread_of(root);
  ASSERT_TRUE(save(root, "first"));
  ASSERT_TRUE(save(middle, "second"));
  // The report touches middle alone, the newest received message at kT0 + 10. Root's row stays
  // shown, which gives the hide below one row to change and one to leave.
  ASSERT_TRUE(report(thread));  // middle is reported as wrong

  auto hidden = db_.read([&](db::Connection& c) { return summary::thread_summaries_hidden(c, thread); });
  ASSERT_TRUE(hidden);
  // One reported summary doesn't make the whole thread count as hidden.
  EXPECT_FALSE(*hidden);
  EXPECT_TRUE(hide(thread));
  EXPECT_EQ(db_.last_changes.threads, (std::set<std::int64_t>{thread}));
  EXPECT_EQ(reported(root), summary::kHidden);
  EXPECT_EQ(reported(middle), summary::kReported);  // a report is never turned into a hide
  EXPECT_FALSE(hide(thread));
  EXPECT_TRUE(db_.last_changes.threads.empty());

  const auto last = add("last", kT0 + 20);
  // This message had no summary when the thread was hidden, so save itself must apply the thread's
  // hidden state to the new row.
  ASSERT_TRUE(save(last, "third"));
  EXPECT_EQ(reported(last), summary::kHidden);
  EXPECT_EQ(load(thread), std::nullopt);
  hidden = db_.read([&](db::Connection& c) { return summary::thread_summaries_hidden(c, thread); });
  ASSERT_TRUE(hidden);
  EXPECT_TRUE(*hidden);

  // Another thread is not affected.
  auto other = insert(message("other", kT0 + 30, "Other")).message_id;
  ASSERT_TRUE(save(other, "unrelated"));
  EXPECT_EQ(load(thread_of(other)), (ThreadSummary{"unrelated", false}));
}

}  // namespace
}  // namespace velmorant
