#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "velmorant/sanitize/prepare.hpp"
#include "velmorant/store/content/bodies.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::message;

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kMonth = 2'592'000'000;

const std::string kText = "Hi Ann,\nThe quarterly figures are attached; the totals moved a little since last week.";

StoredBody body(std::string remote_id, std::string text = kText) {
  StoredBody b;
  b.remote_id = std::move(remote_id);
  b.html = "<p>" + text + "</p>";
  b.text = std::move(text);
  b.remote_images_blocked = 3;
  return b;
}

class Bodies : public MailFixture {
 protected:
  std::int64_t stored(const std::string& remote_id, std::int64_t date = kNow - 1000,
                      std::vector<std::string> containers = {"INBOX"}) {
    return insert(message(remote_id, date, "Figures " + remote_id, std::move(containers))).message_id;
  }
  Result<std::optional<std::int64_t>> set(const StoredBody& b, std::int64_t now = kNow) {
    return db_.write([&](WriteTx& tx) {
      tx.now = now;
      return set_body(tx, account_, b);
    });
  }
  Result<bool> backfill(std::uint32_t n) {
    return db_.write([&](WriteTx& tx) { return apply::backfill_snippets(tx, n); });
  }
  std::string field(const std::string& sql, std::int64_t id) {
    return db_.text_of(sql + " WHERE id = " + std::to_string(id)).value_or("NULL");
  }
  std::vector<std::string> work(std::int64_t id) {
    return db_.rows_of("SELECT task, lane, received_at, coalesce(not_before, 'NULL') FROM ai_work WHERE message_id = " +
                       std::to_string(id) + " ORDER BY task");
  }
};

TEST_F(Bodies, StoresTheBodyPreviewTextAttachmentsAndQueuesWork) {
  const auto id = stored("m1");
  StoredBody b = body("m1");
  b.attachments = {RemoteAttachment{"a1", "figures.xlsx", "application/vnd.ms-excel", 1200, std::nullopt, false}};
  auto got = set(b);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, id);

  const std::string want_snippet = prepare::prepare_body(kText, "Figures").snippet;
  ASSERT_FALSE(want_snippet.empty());
  EXPECT_EQ(db_.rows_of("SELECT html, fetched_at, remote_images_blocked FROM message_html"),
            std::vector<std::string>{b.html + "|" + std::to_string(kNow) + "|3"});
  EXPECT_EQ(field("SELECT body_state || '|' || snippet FROM message", id), "2|" + want_snippet);
  EXPECT_EQ(field("SELECT body FROM message_text", id), kText);
  EXPECT_EQ(count("SELECT count(*) FROM message_fts WHERE message_fts MATCH 'quarterly'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM attachment WHERE filename = 'figures.xlsx'"), 1);
  EXPECT_EQ(db_.text_of("SELECT snippet FROM thread"), want_snippet);
  const std::string d = std::to_string(kNow - 1000);
  EXPECT_EQ(work(id), (std::vector<std::string>{"embed|5|" + d + "|NULL", "summarize|2|" + d + "|NULL",
                                                "triage|1|" + d + "|NULL"}));
  EXPECT_TRUE(db_.last_changes.ai_work);
  expect_index_consistent();
}

TEST_F(Bodies, UnknownMessagesAndEmptyPreviews) {
  const auto id = stored("m1");
  auto none = set(body("nope"));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  EXPECT_TRUE(db_.last_changes.empty());
  EXPECT_EQ(count("SELECT count(*) FROM message_html"), 0);

  auto blank = set(body("m1", "  \n "));
  ASSERT_TRUE(blank);
  EXPECT_EQ(field("SELECT body_state || '|' || snippet FROM message", id), "2|snippet of m1");
  EXPECT_EQ(field("SELECT body FROM message_text", id), "  \n ");
  EXPECT_EQ(count("SELECT count(*) FROM message_html"), 1);
}

TEST_F(Bodies, StoringTheSameBodyAgainLeavesTheSearchTextAlone) {
  const auto id = stored("m1");
  db_.exec("CREATE TABLE probe(n INTEGER);"
           "CREATE TRIGGER probe_text AFTER UPDATE ON message_text BEGIN INSERT INTO probe VALUES (1); END;");
  ASSERT_TRUE(set(body("m1"), kNow));
  ASSERT_TRUE(set(body("m1"), kNow + 5000));
  EXPECT_EQ(count("SELECT count(*) FROM probe"), 1);
  EXPECT_EQ(db_.rows_of("SELECT id, fetched_at FROM message_html"),
            std::vector<std::string>{std::to_string(id) + "|" + std::to_string(kNow + 5000)});
}

TEST_F(Bodies, WorkLanesFollowTheMessagesAgeFolderAndState) {
  struct Case {
    const char* name;
    std::int64_t age;
    std::vector<std::string> containers;
    std::vector<std::string> want;  // task|lane
  };
  const std::vector<Case> cases = {
      {"a day old", kDay, {"INBOX"}, {"embed|5", "summarize|2", "triage|1"}},
      {"a day and a millisecond", kDay + 1, {"INBOX"}, {"embed|5", "summarize|4", "triage|3"}},
      {"thirty days", kMonth, {"INBOX"}, {"embed|5", "summarize|4", "triage|3"}},
      {"thirty days and a millisecond", kMonth + 1, {"INBOX"}, {"embed|5", "triage|3"}},
      {"archived", 1000, {"ARCHIVE"}, {"embed|5"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string remote = "m" + std::to_string(++n);
    const auto id = stored(remote, kNow - c.age, c.containers);
    ASSERT_TRUE(set(body(remote))) << c.name;
    EXPECT_EQ(db_.rows_of("SELECT task || '|' || lane FROM ai_work WHERE message_id = " + std::to_string(id) +
                          " ORDER BY task"),
              c.want)
        << c.name;
  }
}

TEST_F(Bodies, DecisionsDraftsAndParkedSummaries) {
  const auto pinned = stored("pinned");
  const auto decided = stored("decided");
  RemoteMessage draft = message("draft", kNow - 1000, "Figures");
  draft.draft = true;
  const auto draft_id = insert(draft).message_id;
  db_.exec("INSERT INTO triage(message_id, label, confidence, source, model_ver, decided_at) VALUES (" +
           std::to_string(pinned) + ", 'act', 1.0, 'pin', 'pin', 0), (" + std::to_string(decided) +
           ", 'read', 1.0, 'user', 'user', 0);"
           "INSERT INTO ai_work(message_id, task, lane, attempts, not_before, received_at) VALUES (" +
           std::to_string(draft_id) + ", 'summarize', 2, 0, 9223372036854775807, 5)");
  for (const char* remote : {"pinned", "decided", "draft"}) ASSERT_TRUE(set(body(remote))) << remote;
  EXPECT_EQ(db_.rows_of("SELECT task FROM ai_work WHERE message_id = " + std::to_string(pinned) + " ORDER BY task"),
            (std::vector<std::string>{"embed", "summarize", "triage"}));
  EXPECT_EQ(db_.rows_of("SELECT task FROM ai_work WHERE message_id = " + std::to_string(decided) + " ORDER BY task"),
            (std::vector<std::string>{"embed", "summarize"}));
  // A draft gets nothing new, but its parked summary is released.
  EXPECT_EQ(work(draft_id), std::vector<std::string>{"summarize|2|5|NULL"});
}

TEST_F(Bodies, BackfillWalksByIdInBatchesAndRewritesOnlyChangedSnippets) {
  auto empty = backfill(2);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(*empty);
  EXPECT_EQ(count("SELECT count(*) FROM sync_cursor"), 0);

  const auto a = stored("a");
  const auto b = stored("b");
  const auto c = stored("c");
  const auto d = stored("d");
  for (const char* r : {"a", "c", "d"}) ASSERT_TRUE(set(body(r)));
  const std::string fresh = prepare::prepare_body(kText, "Figures").snippet;
  db_.exec("UPDATE message SET snippet = 'stale' WHERE id IN (" + std::to_string(a) + ", " + std::to_string(b) +
           ");"
           "UPDATE thread SET snippet = 'stale';"
           "UPDATE message SET snippet = NULL WHERE id = " + std::to_string(c) +
           "; DELETE FROM message_text WHERE id = " + std::to_string(d));

  auto first = backfill(2);  // a (rewritten) and b (no body: passed over)
  ASSERT_TRUE(first);
  EXPECT_FALSE(*first);
  EXPECT_EQ(db_.text_of("SELECT cursor FROM sync_cursor WHERE account_id = 0 AND scope = 'preview_backfill_1'"),
            std::to_string(b));
  EXPECT_EQ(field("SELECT snippet FROM message", a), fresh);
  EXPECT_EQ(field("SELECT snippet FROM message", b), "stale");
  EXPECT_TRUE(db_.last_changes.threads.contains(thread_of(a)));  // its row shows the snippet again
  EXPECT_EQ(field("SELECT snippet FROM thread", thread_of(a)), fresh);

  auto second = backfill(2);  // c only: d has no search text row
  ASSERT_TRUE(second);
  EXPECT_TRUE(*second);
  EXPECT_EQ(field("SELECT snippet FROM message", c), fresh);
  EXPECT_EQ(db_.text_of("SELECT cursor FROM sync_cursor WHERE scope = 'preview_backfill_1'"), std::to_string(c));

  // Nothing after the cursor: true, and the cursor stays.
  auto done = backfill(2);
  ASSERT_TRUE(done);
  EXPECT_TRUE(*done);
  EXPECT_TRUE(db_.last_changes.empty());

  // Unreadable cursors restart the walk; snippets already right are not written again.
  for (const char* cursor : {"abc", "", "+", "-5"}) {
    db_.exec(std::string("UPDATE sync_cursor SET cursor = '") + cursor + "'");
    auto again = backfill(10);
    ASSERT_TRUE(again) << cursor;
    EXPECT_TRUE(*again) << cursor;
    EXPECT_EQ(db_.text_of("SELECT cursor FROM sync_cursor"), std::to_string(c)) << cursor;
    EXPECT_TRUE(db_.last_changes.threads.empty()) << cursor;
  }
}

TEST(BackfillCursor, ReadsSignedDecimalTextOnly) {
  struct Case {
    std::optional<std::string_view> text;
    std::int64_t want;
  };
  const Case cases[] = {
      {std::nullopt, 0}, {"", 0},        {"abc", 0},        {"+", 0},      {"-", 0},
      {"+12", 12},       {"-5", -5},     {"42", 42},        {"+-5", 0},    {" 5", 0},
      {"5 ", 0},         {"12a", 0},     {"9223372036854775807", 9223372036854775807},
      {"9223372036854775808", 0},        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
  };
  for (const Case& c : cases) EXPECT_EQ(apply::cursor_position(c.text), c.want) << c.text.value_or("(none)");
}

}  // namespace
}  // namespace velmorant
