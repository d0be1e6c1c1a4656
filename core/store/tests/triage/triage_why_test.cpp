/*
 * Checks which message's triage row explains a thread's split, and what the read returns when
 * there is no such row or it cannot be decoded. Rows are written with plain SQL and read through
 * the store's pool of readers, as a caller of the read would.
 */
#include "velmorant/store/triage/triage_why.hpp"

#include <gtest/gtest.h>

#include "support/mail_fixture.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::message;

class TriageWhyTest : public MailFixture {
 protected:
  // The values fixed here (0.75, v2, 1234 and no reason) are the ones the tests expect back in the
  // TriageRow.
  void decide(std::int64_t message_id, const std::string& label, const std::string& source) {
    db_.exec("INSERT INTO triage(message_id, label, confidence, source, model_ver, decided_at, reason) VALUES (" +
             std::to_string(message_id) + ", '" + label + "', 0.75, '" + source + "', 'v2', 1234, NULL)");
  }
  Result<std::optional<DecidingTriage>> why(std::int64_t thread) {
    return read::triage_why(*db_.store().readers, thread);
  }
};

TEST_F(TriageWhyTest, TheInboxMessagesRowDecidesEvenWhenANewerOneIsArchived) {
  auto first = message("in", 1000, "Plans");
  first.message_id = "<in@x>";
  const auto inbox_msg = insert(first).message_id;
  auto reply = message("arch", 2000, "Re: Plans", {"ARCHIVE"});
  // This reference to the first message's id joins the reply to its thread; the test needs both in
  // one thread, with the archived one newer.
  reply.references = {"<in@x>"};
  const auto archived = insert(reply).message_id;
  const auto thread = thread_of(inbox_msg);
  ASSERT_EQ(thread_of(archived), thread);

  EXPECT_EQ(why(thread), (Result<std::optional<DecidingTriage>>(std::nullopt)));  // nothing decided yet
  decide(archived, "act", "model");
  EXPECT_EQ(why(thread), (Result<std::optional<DecidingTriage>>(std::nullopt)));  // not the deciding message
  decide(inbox_msg, "someday", "user");
  // "someday" names no split, so the label comes back as stored while the split falls back to
  // unsure.
  EXPECT_EQ(why(thread), (Result<std::optional<DecidingTriage>>(DecidingTriage{
                             inbox_msg, TriageRow{"someday", 0.75, "user", "v2", 1234, std::nullopt},
                             Triage::unsure})));
  db_.exec("UPDATE triage SET label = 'decide' WHERE message_id = " + std::to_string(inbox_msg));
  auto decided = why(thread);
  ASSERT_TRUE(decided && *decided);
  EXPECT_EQ((*decided)->split, Triage::decide);
  // An unknown thread gives the same empty result as an undecided one, not an error.
  EXPECT_EQ(why(4242), (Result<std::optional<DecidingTriage>>(std::nullopt)));
}

TEST_F(TriageWhyTest, ADamagedRowIsAStoreErrorAndTheReaderIsFreeAfterwards) {
  const auto m = insert(message("m", 1000)).message_id;
  decide(m, "read", "model");
  // Text in a numeric column makes the row undecodable, though the row itself is found.
  db_.exec("UPDATE triage SET confidence = 'high' WHERE message_id = " + std::to_string(m));
  // One read more than the pool has slots: if a failed read kept its reader, the last round would
  // find none free.
  for (std::size_t i = 0; i < db_.store().readers->slots.size() + 1; ++i) {
    auto got = why(thread_of(m));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is_store());
  }
}

}  // namespace
}  // namespace velmorant
