/*
 * Checks the content queries on one read connection: queued work, the active model's scale,
 * summary input, attachments and HTML bodies. Messages are inserted through the mail fixture, and
 * the tables around them are filled or altered by SQL between reads to reach each edge case. A
 * missing message, attachment or HTML row is a successful result with an empty optional, while a
 * missing active model is an error. Expected ids are compared in order, because the order of rows
 * is part of what the queries promise.
 */
#include "velmorant/store/ai/content_reads.hpp"

#include <gtest/gtest.h>

#include "support/mail_fixture.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::message;

class ContentReads : public MailFixture {
 protected:
  // The message gets the header id <remote_id@x>, and refs name earlier messages by their remote
  // id, so passing {"a"} threads the new message with "a". References are given without the angle
  // brackets.
  std::int64_t add(const std::string& remote_id, std::int64_t date, std::vector<std::string> containers = {"INBOX"},
                   std::vector<std::string> refs = {}) {
    auto m = message(remote_id, date, "Subject " + remote_id, std::move(containers));
    m.message_id = "<" + remote_id + "@x>";
    for (auto& r : refs) m.references.push_back(r + "@x");
    return insert(m).message_id;
  }
  template <class Op>
  auto read(Op op) {
    return db_.read(op);
  }
  std::string id(std::int64_t v) { return std::to_string(v); }
};

// Reduces work items to message ids, so a test can compare which work was taken and in what order
// without repeating the other fields.
std::vector<std::int64_t> ids(const std::vector<AiWorkItem>& items) {
  std::vector<std::int64_t> out;
  for (const auto& i : items) out.push_back(i.message_id);
  return out;
}

TEST_F(ContentReads, WorkBatchTakesFreshWorkThenDueRetries) {
  std::vector<std::int64_t> m;
  for (int i = 0; i < 16; ++i) m.push_back(add("m" + std::to_string(i), 1000 + i));
  // Lane 3: three fresh rows (two received at the same millisecond), ten retries with due times
  // 100..1000, one not yet due, one of an unknown task and one in lane 6.
  std::string sql = "INSERT INTO ai_work(message_id, task, lane, attempts, not_before, received_at) VALUES";
  // The third row has one attempt but no not_before, and still counts as fresh: freshness depends
  // on the missing waiting time, not on the attempt count.
  sql += "(" + id(m[0]) + ", 'triage', 3, 0, NULL, 50), (" + id(m[1]) + ", 'summarize', 3, 0, NULL, 70), (" +
         id(m[2]) + ", 'embed', 3, 1, NULL, 70)";
  // Due times fall as the ids rise, from 1000 for m[3] to 100 for m[12], so a read in id order
  // would give the wrong sequence.
  for (int i = 0; i < 10; ++i)
    sql += ", (" + id(m[3 + i]) + ", 'triage', 3, 2, " + std::to_string(1000 - i * 100) + ", 0)";
  // 'Triage' with a capital is not a known task word. Its received time of 99 puts it ahead of the
  // other fresh rows, so it is met first.
  sql += ", (" + id(m[13]) + ", 'triage', 3, 0, 999999, 0), (" + id(m[14]) + ", 'Triage', 3, 0, NULL, 99), (" +
         id(m[15]) + ", 'triage', 6, 0, NULL, 99)";
  db_.exec(sql);

  auto five = read([&](db::Connection& c) { return queries::ai_work_batch(c, 5, 5000, 3); });
  ASSERT_TRUE(five) << five.error().message;
  // Fresh rows come newest received first, and the tie at 70 goes to the higher id, m[2] before
  // m[1]. The two places left go to the earliest due retries, m[12] at 100 and m[11] at 200.
  EXPECT_EQ(ids(*five), (std::vector<std::int64_t>{m[2], m[1], m[0], m[12], m[11]}));
  // The row is in lane 3 and the item says 2, as items count lanes from 0.
  EXPECT_EQ((*five)[0], (AiWorkItem{m[2], AiWorkTask::Embed, 2, 1}));

  auto two = read([&](db::Connection& c) { return queries::ai_work_batch(c, 2, 5000, 3); });
  ASSERT_TRUE(two);
  // The newest fresh row has an unknown task word: it takes a place in the fresh read and is
  // skipped, and a due retry fills the batch.
  EXPECT_EQ(ids(*two), (std::vector<std::int64_t>{m[2], m[12]}));

  // Early on, only the retries whose time has come are taken; the future one never is.
  auto early = read([&](db::Connection& c) { return queries::ai_work_batch(c, 64, 250, 3); });
  ASSERT_TRUE(early);
  // At time 250 the retries due at 100 and 200 are taken, but the one due at 300 is not, although
  // the limit of 64 leaves plenty of room.
  EXPECT_EQ(ids(*early), (std::vector<std::int64_t>{m[2], m[1], m[0], m[12], m[11]}));

  auto odd_lane = read([&](db::Connection& c) { return queries::ai_work_batch(c, 5, 5000, 6); });
  // m[15] is queued in lane 6, yet asking for that lane gives an empty batch rather than an error.
  ASSERT_TRUE(odd_lane);
  EXPECT_TRUE(odd_lane->empty());
}

// The limit, thread, current time and task all narrow this read, and lanes do not: tasks from
// lanes 2 and 4 come back together.
TEST_F(ContentReads, ThreadWorkIsTheTasksDueWorkNewestFirst) {
  const auto a = add("a", 1000);
  const auto b = add("b", 2000, {"INBOX"}, {"a"});
  const auto c = add("c", 3000, {"INBOX"}, {"b"});
  // c refers to b and b to a, so the three share a thread through the chain; the expectations
  // below depend on it.
  ASSERT_EQ(thread_of(a), thread_of(c));
  db_.exec("INSERT INTO ai_work(message_id, task, lane, attempts, not_before, received_at) VALUES"
           " (" + id(a) + ", 'summarize', 4, 0, NULL, 0), (" + id(b) + ", 'summarize', 2, 0, 100, 0),"
           " (" + id(c) + ", 'summarize', 4, 0, 9000, 0), (" + id(c) + ", 'embed', 5, 0, NULL, 0)");
  auto got = read([&](db::Connection& conn) {
    return queries::ai_work_for_thread(conn, 10, thread_of(a), 5000, AiWorkTask::Summarize);
  });
  ASSERT_TRUE(got) << got.error().message;
  // c is the newest message but is missing: its summary is due at 9000, after the asked time of
  // 5000, and its other task is an embedding.
  EXPECT_EQ(ids(*got), (std::vector<std::int64_t>{b, a}));
}

// Having the model's row is not enough; the scale is given just while that model is the active
// one.
TEST_F(ContentReads, ScaleOnlyOfTheActiveModel) {
  auto missing = read([](db::Connection& c) { return queries::model_int8_scale(c, 1); });
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_store());
  EXPECT_EQ(missing.error().message, "Query returned no rows");
  db_.exec("INSERT INTO embedding_model(id, name, version, runtime, dims, quant, active, int8_scale) VALUES"
           " (1, 'old', '1', 'cpu', 768, 'int8', 0, 100), (2, 'new', '1', 'cpu', 768, 'int8', 1, 250.5)");
  auto scale = read([](db::Connection& c) { return queries::model_int8_scale(c, 2); });
  ASSERT_TRUE(scale);
  EXPECT_DOUBLE_EQ(*scale, 250.5);
  // Model 1 now exists with a scale of 100, but it is inactive and so fails as it did when it was
  // absent.
  EXPECT_FALSE(read([](db::Connection& c) { return queries::model_int8_scale(c, 1); }));
}

TEST_F(ContentReads, SummaryInputGathersEarlierMessagesAndStoredSummaries) {
  // Eight messages in one thread; two share a date; one is a draft; one has no body.
  std::vector<std::int64_t> m;
  m.push_back(add("t0", 1000));
  // Dates run from 1100 to 1600 for t1 to t6, and t7 gets 1600 as well, so t6 and t7 can be
  // ordered by id alone.
  for (int i = 1; i < 8; ++i)
    m.push_back(add("t" + std::to_string(i), 1000 + (i == 7 ? 600 : i * 100), {"INBOX"}, {"t0"}));
  for (auto x : m) ASSERT_EQ(thread_of(x), thread_of(m[0]));
  // m[6] (date 1600) and m[7] (date 1600) share a date; m[6] has the lower id.
  for (auto x : m)
    db_.exec("INSERT OR REPLACE INTO message_text(id, subject, from_, to_, body) VALUES (" + id(x) +
             ", '', '', '', 'body " + id(x) + "')");
  // One message without a body and one draft: both stay in the thread but must not reach the
  // summary as earlier text.
  db_.exec("UPDATE message_text SET body = NULL WHERE id = " + id(m[3]));
  db_.exec("UPDATE message SET is_draft = 1 WHERE id = " + id(m[4]));

  auto got = read([&](db::Connection& c) { return queries::summary_input_rows(c, m[7]); });
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_TRUE(got->has_value());
  const SummaryInput& in = **got;
  std::vector<std::string> bodies;
  for (const auto& e : in.earlier) bodies.push_back(e.body);
  // Newest first. m[6] counts as earlier than m[7] in spite of the equal date because its id is
  // lower; m[3] and m[4] are skipped.
  EXPECT_EQ(bodies, (std::vector<std::string>{"body " + id(m[6]), "body " + id(m[5]), "body " + id(m[2]),
                                              "body " + id(m[1]), "body " + id(m[0])}));
  EXPECT_EQ(in.body, "body " + id(m[7]));
  EXPECT_EQ(in.subject, "Subject t7");
  // Being latest uses the same order of date and then id, so m[7] is the latest even though m[6]
  // has the same date.
  EXPECT_TRUE(in.latest);
  EXPECT_FALSE(in.existing.has_value());
  EXPECT_FALSE(in.thread_reported);

  db_.exec("INSERT INTO summary(message_id, content_hash, text, model, prompt_ver, reported) VALUES (" + id(m[6]) +
           ", 'h', 't', 'mdl', 'p1', 1)");
  // Asked for m[6], the query must treat m[7] as later: latest turns false and the text of m[7]
  // stays out of the earlier messages.
  auto older = read([&](db::Connection& c) { return queries::summary_input_rows(c, m[6]); });
  ASSERT_TRUE(older);
  ASSERT_TRUE(older->has_value());
  EXPECT_FALSE((*older)->latest);
  EXPECT_EQ((*older)->existing, (ExistingSummary{"h", "mdl", "p1", true}));
  // The summary's own report shows in existing, while the flag for the thread remains false.
  EXPECT_FALSE((*older)->thread_reported);
  for (const auto& e : (*older)->earlier) EXPECT_NE(e.body, "body " + id(m[7]));

  // The single summary row belongs to m[6], so the flag found for m[7] below comes from another
  // message of the thread.
  db_.exec("UPDATE summary SET reported = 2");
  db_.exec("DELETE FROM message_text WHERE id = " + id(m[7]));
  auto after = read([&](db::Connection& c) { return queries::summary_input_rows(c, m[7]); });
  ASSERT_TRUE(after);
  ASSERT_TRUE(after->has_value());
  EXPECT_TRUE((*after)->thread_reported);
  // Losing the text row empties the body but not the whole result, so callers must check both
  // optionals.
  EXPECT_FALSE((*after)->body.has_value());

  auto missing = read([&](db::Connection& c) { return queries::summary_input_rows(c, 999999); });
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

// The rows each differ in one property that matters: size just at or just over the limit, no
// remote id, no size, too old, or already stored.
TEST_F(ContentReads, AttachmentLookups) {
  constexpr std::int64_t kDay = 86'400'000;
  constexpr std::int64_t kNow = 100 * kDay;
  const auto recent = add("recent", kNow - kDay);
  const auto old = add("old", kNow - 31 * kDay);
  db_.exec("INSERT INTO blob(sha256, size, last_access) VALUES ('abc', 1, 0)");
  // Sizes 2097152 and 2097153 sit on either side of the limit used below. Rows 1 and 2 share a
  // content id, so the image lookup has two candidates.
  db_.exec("INSERT INTO attachment(id, message_id, remote_id, filename, mime, size, content_id, is_inline, sha256)"
           " VALUES (1, " + id(recent) + ", 'r1', 'a.png', 'image/png', 2097152, 'img1', 1, NULL),"
           " (2, " + id(recent) + ", 'r2', NULL, NULL, 2097153, 'img1', 1, NULL),"
           " (3, " + id(recent) + ", NULL, 'c.txt', 'text/plain', 10, NULL, 0, NULL),"
           " (4, " + id(recent) + ", 'r4', 'd.txt', 'text/plain', NULL, NULL, 0, NULL),"
           " (5, " + id(old) + ", 'r5', 'e.txt', 'text/plain', 10, NULL, 0, NULL),"
           " (6, " + id(recent) + ", 'demo-redlines', 'x.pdf', 'application/pdf', 5, 'cover@demo', 0, 'abc')");

  auto no_blob = read([&](db::Connection& c) { return queries::inline_image_blob(c, recent, "img1"); });
  ASSERT_TRUE(no_blob);
  EXPECT_FALSE(no_blob->has_value());
  // Row 1 has the same content id, a lower id and no file. The lookup must pass over it and return
  // the stored file of row 2.
  db_.exec("UPDATE attachment SET sha256 = 'abc' WHERE id = 2");
  auto blob = read([&](db::Connection& c) { return queries::inline_image_blob(c, recent, "img1"); });
  ASSERT_TRUE(blob);
  EXPECT_EQ(*blob, std::optional<std::string>{"abc"});
  // Puts row 2 back to having no file, so that it can again be a candidate for fetching.
  db_.exec("UPDATE attachment SET sha256 = NULL WHERE id = 2");

  auto fetch = read([&](db::Connection& c) { return queries::attachments_to_fetch(c, account_, kNow - 30 * kDay,
                                                                                  2097152, 10); });
  ASSERT_TRUE(fetch) << fetch.error().message;
  // The size limit is inclusive, so row 1 passes at exactly 2097152. Row 2 is one byte over, and
  // row 5 is 31 days old where the window is 30.
  EXPECT_EQ(*fetch, (std::vector<AttachmentFetchRef>{{1, "recent", "r1"}}));
  auto huge = read([&](db::Connection& c) {
    // This limit is larger than a signed 64-bit SQLite integer can hold. Bound as it is, it would
    // turn into -1 and match no size, so the query has to handle it.
    return queries::attachments_to_fetch(c, account_, 0, std::numeric_limits<std::uint64_t>::max(), 10);
  });
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->size(), 3u);  // 1, 2 and 5: no remote id, no size or a stored file keep the others out

  auto ref = read([&](db::Connection& c) { return queries::attachment_fetch_ref(c, 3); });
  ASSERT_TRUE(ref);
  // A null remote id is read as an empty string, while a missing file stays an empty optional.
  EXPECT_EQ(*ref, (std::optional<AttachmentSource>{AttachmentSource{account_, "recent", "", std::nullopt}}));
  auto stored_ref = read([&](db::Connection& c) { return queries::attachment_fetch_ref(c, 6); });
  ASSERT_TRUE(stored_ref);
  EXPECT_EQ((*stored_ref)->sha256, std::optional<std::string>{"abc"});
  auto listed = read([&](db::Connection& c) { return queries::attachment_rows(c, recent); });
  ASSERT_TRUE(listed) << listed.error().message;
  // Listing does not filter as fetching does: rows without a size or remote id and rows already
  // stored are included, in id order. Row 5 belongs to the other message.
  ASSERT_EQ(listed->size(), 5u);
  EXPECT_EQ((*listed)[0].id, 1);
  EXPECT_EQ((*listed)[4].id, 6);
  auto none_listed = read([&](db::Connection& c) { return queries::attachment_rows(c, old + 1000); });
  ASSERT_TRUE(none_listed);
  EXPECT_TRUE(none_listed->empty());
  auto file = read([&](db::Connection& c) { return queries::attachment_file_row(c, 2); });
  ASSERT_TRUE(file);
  // A null filename and a null type both become empty strings, so callers cannot tell null from
  // empty here.
  EXPECT_EQ(*file, (std::optional<AttachmentFile>{AttachmentFile{"", "", std::nullopt}}));
  for (std::int64_t missing : {std::int64_t{99}}) {
    auto a = read([&](db::Connection& c) { return queries::attachment_file_row(c, missing); });
    auto b = read([&](db::Connection& c) { return queries::attachment_fetch_ref(c, missing); });
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(a->has_value());
    EXPECT_FALSE(b->has_value());
  }

  // Row 6 matches the content id but has its file, so there is nothing to return yet.
  auto demo = read([](db::Connection& c) { return queries::demo_attachments_without_blob(c, "cover@demo"); });
  ASSERT_TRUE(demo);
  EXPECT_TRUE(demo->empty());
  db_.exec("UPDATE attachment SET sha256 = NULL WHERE id = 6");
  // Row 1 has an ordinary remote id, so its appearance below shows that the match is on the
  // content id.
  db_.exec("UPDATE attachment SET content_id = 'cover@demo' WHERE id = 1");
  demo = read([](db::Connection& c) { return queries::demo_attachments_without_blob(c, "cover@demo"); });
  ASSERT_TRUE(demo);
  EXPECT_EQ(*demo, (std::vector<AttachmentFetchRef>{{1, "recent", "r1"}, {6, "recent", "demo-redlines"}}));

  auto no_html = read([&](db::Connection& c) { return queries::message_html_row(c, recent); });
  ASSERT_TRUE(no_html);
  EXPECT_FALSE(no_html->has_value());
  // One body is stored as a blob and the other as text; both must be read as the same kind of
  // string.
  db_.exec("INSERT INTO message_html(id, html, fetched_at, remote_images_blocked) VALUES (" + id(recent) +
           ", CAST('<p>hi</p>' AS BLOB), 0, 3), (" + id(old) + ", '<b>x</b>', 0, 0)");
  auto html = read([&](db::Connection& c) { return queries::message_html_row(c, recent); });
  ASSERT_TRUE(html) << html.error().message;
  EXPECT_EQ(*html, (std::optional<MessageHtmlRow>{MessageHtmlRow{"<p>hi</p>", 3}}));
  auto text_html = read([&](db::Connection& c) { return queries::message_html_row(c, old); });
  ASSERT_TRUE(text_html);
  EXPECT_EQ((*text_html)->html, "<b>x</b>");
}

}  // namespace
}  // namespace velmorant
