/*
 * Checks the store-level reads around embeddings: index progress, the reach setting, stored
 * summaries and the text to embed. Each test seeds a message, changes its rows by SQL and reads
 * again, so the same message is seen before and after a change. Some unknown ids give an empty
 * value and others a not-found error, and the tests fix which is which.
 */
#include "velmorant/store/ai/embedding_reads.hpp"

#include <gtest/gtest.h>

#include "support/mail_fixture.hpp"
#include "velmorant/sanitize/prepare.hpp"

namespace velmorant {
namespace {

using mail_testing::message;
using mail_testing::MailFixture;

std::string s(std::int64_t v) { return std::to_string(v); }

class EmbeddingReads : public MailFixture {
 protected:
  Store& store() { return db_.store(); }
  std::int64_t msg(const std::string& id) { return insert(message(id, 1'700'000'000'000, "S " + id)).message_id; }
};

TEST_F(EmbeddingReads, IndexProgressCountsTheActiveModelsVectorsAndTheQueuedEmbeddings) {
  const std::int64_t a = msg("a"), b = msg("b"), c = msg("c");
  // Two embed tasks and one summary; the summary must not count towards the index total.
  db_.exec("INSERT INTO ai_work(message_id, task, lane, attempts) VALUES (" + s(a) + ", 'embed', 5, 0), (" + s(b) +
           ", 'embed', 5, 0), (" + s(c) + ", 'summarize', 2, 0)");
  auto progress = read::search_index_progress(store());
  ASSERT_TRUE(progress) << progress.error().message;
  EXPECT_EQ(*progress, (SearchIndexProgress{0, 2}));  // no active model
  EXPECT_EQ(read::active_embedding_model(store()).value(), std::nullopt);

  db_.exec("INSERT INTO embedding_model(id, name, version, runtime, dims, quant, active) VALUES"
           " (3, 'old', '1', 'r', 768, 'int8', 0), (4, 'new', '2', 'r', 768, 'int8', 1)");
  // The coarse form holds one bit per dimension, so 96 bytes cover the same 768 dimensions as the
  // 768 int8 bytes.
  db_.exec("INSERT INTO message_vec(rowid, model_id, embedding, coarse) VALUES"
           " (" + s(a) + ", 4, vec_int8(zeroblob(768)), vec_bit(zeroblob(96))),"
           " (" + s(b) + ", 3, vec_int8(zeroblob(768)), vec_bit(zeroblob(96)))");
  EXPECT_EQ(read::active_embedding_model(store()).value(), 4);
  EXPECT_EQ(read::vector_count(store(), 3).value(), 1u);
  // A model id without vectors counts as zero, not as an error.
  EXPECT_EQ(read::vector_count(store(), 9).value(), 0u);
  // One vector of the active model is done, and the total adds the two queued embeddings: 1 + 2 =
  // 3. The vector of b belongs to the old model and is not counted, but its queued task is.
  EXPECT_EQ(read::search_index_progress(store()).value(), (SearchIndexProgress{1, 3}));
}

TEST_F(EmbeddingReads, OnlineReachIsReadFromTheMessagesOwnAccount) {
  const std::int64_t m = msg("a");
  struct Case {
    const char* stored;
    bool online;
  };
  // The match is on the exact word, case included; any other tested value, even an empty one,
  // means not online.
  for (const Case& c : {Case{"online", true}, Case{"local", false}, Case{"Online", false}, Case{"", false}}) {
    db_.exec(std::string("UPDATE account SET ai_reach = '") + c.stored + "'");
    auto got = read::ai_reach_of_message(store(), m);
    ASSERT_TRUE(got) << c.stored;
    EXPECT_EQ(*got, c.online) << c.stored;
  }
  auto unknown = read::ai_reach_of_message(store(), 4242);
  // An unknown message is an error instead of a plain false, so a caller can tell it from an
  // account set to local.
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is_not_found());
}

TEST_F(EmbeddingReads, StoredSummaryHidesTheTextOnceReported) {
  const std::int64_t m = msg("a");
  EXPECT_EQ(read::message_summary(store(), m).value(), std::nullopt);
  db_.exec("INSERT INTO summary(message_id, content_hash, text, model, prompt_ver, lang, reported) VALUES (" + s(m) +
           ", 'h', 'Short', 'mod', 'p', 'ar', 0)");
  EXPECT_EQ(read::message_summary(store(), m).value(), (StoredSummary{"Short", "ar"}));
  db_.exec("UPDATE summary SET reported = 2");
  // The row still exists and keeps its language; just the text is withheld, which differs from
  // having no summary at all.
  EXPECT_EQ(read::message_summary(store(), m).value(), (StoredSummary{std::nullopt, "ar"}));
}

TEST_F(EmbeddingReads, EmbeddingInputOnlyForCompleteBodiesAndPrepared) {
  const std::int64_t m = msg("a");
  // A zero-width space and a quoted line give the preparation step something to act on, so raw
  // text is less likely to pass for prepared text.
  db_.exec("UPDATE message_text SET body = 'Hello there\u200b' || char(10) || char(10) || '> quoted line' WHERE id = " +
           s(m));
  db_.exec("UPDATE message SET body_state = 1 WHERE id = " + s(m));
  EXPECT_EQ(read::embedding_input(store(), m).value(), std::nullopt);  // text only
  EXPECT_EQ(read::embedding_input(store(), 4242).value(), std::nullopt);
  db_.exec("UPDATE message SET body_state = 2 WHERE id = " + s(m));
  auto got = read::embedding_input(store(), m);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->subject, "S a");
  // The expected text is made by running the stored body and subject through prepare_body, so this
  // test follows changes to the preparation rules and fixes just that the read applies them.
  EXPECT_EQ((*got)->text, prepare::prepare_body(*db_.text_of("SELECT body FROM message_text WHERE id = " + s(m)),
                                                std::string_view("S a")).text);
  // A complete body without a text row prepares the empty text.
  db_.exec("DELETE FROM message_text WHERE id = " + s(m));
  got = read::embedding_input(store(), m);
  ASSERT_TRUE(got && *got);
  // The missing text row is not treated as a missing message: the subject and an input are still
  // returned.
  EXPECT_EQ((*got)->text, prepare::prepare_body("", std::string_view("S a")).text);
}

}  // namespace
}  // namespace velmorant
