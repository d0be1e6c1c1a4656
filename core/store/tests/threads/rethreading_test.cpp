/*
 * Checks what happens to threads when evidence arrives after a message is stored: a provider
 * thread id, late references, or a merge in which both threads hold a seen mark. The helpers
 * insert messages and run one threading call in a write, handing back the thread ids that call
 * reports. Tests compare this list with the thread each message ends up in. The list's order
 * matters for a provider id, where the destination comes before the thread that was left.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/mail_fixture.hpp"
#include "velmorant/store/threads/threading.hpp"

namespace velmorant {
namespace {

using mail_testing::message;
using mail_testing::MailFixture;

constexpr std::int64_t kT0 = 1'690'000'000'000;

// The fixture's account treats provider thread ids as reliable. The merge helper takes its hint as
// an argument, so a test can also try the other policy on the same data.
class Rethreading : public MailFixture {
 protected:
  Rethreading() : MailFixture(true, ThreadHint::Reliable) {}

  std::int64_t add(const std::string& remote_id, std::optional<std::string> provider_thread,
                   std::optional<std::string> message_id = std::nullopt) {
    // The date grows with the length of the remote id, so "a" lies one millisecond after the base
    // time and "dddd" four. Ids of different length therefore get different dates.
    RemoteMessage m = message(remote_id, kT0 + static_cast<std::int64_t>(remote_id.size()), "Subject " + remote_id);
    m.provider_thread_id = std::move(provider_thread);
    m.message_id = std::move(message_id);
    return insert(m).message_id;
  }
  // Runs no refresh of its own, so what a test sees in the thread row afterwards comes from the
  // call itself. A failure is recorded and yields an empty list.
  std::vector<std::int64_t> set_thread_id(std::int64_t mid, const std::string& id) {
    auto got = db_.write([&](WriteTx& tx) {
      return threading::set_provider_thread_id(tx.conn, account_, mid, id);
    });
    // The error may be read only when there is one, hence the conditional.
    EXPECT_TRUE(got) << (got ? "" : got.error().message);
    return got.value_or(std::vector<std::int64_t>{});
  }
  std::vector<std::int64_t> merge(ThreadHint hint, std::int64_t mid, std::set<std::string> refs) {
    auto got = db_.write([&](WriteTx& tx) -> Result<std::vector<std::int64_t>> {
      auto r = threading::merge_by_references(tx.conn, account_, hint, mid, refs);
      if (!r) return r;
      // Refreshing in the same write brings the thread rows up to date with the moved messages
      // before the test counts them.
      for (std::int64_t t : *r) {
        if (auto ok = aggregate::refresh_thread(tx, t); !ok) return std::unexpected(ok.error());
      }
      return r;
    });
    EXPECT_TRUE(got) << (got ? "" : got.error().message);
    return got.value_or(std::vector<std::int64_t>{});
  }
};

TEST_F(Rethreading, AProviderThreadIdMovesOnlyTheOneMessage) {
  // Alone in its thread: the id is stored and the message stays.
  const std::int64_t alone = add("a", std::nullopt);
  const std::int64_t alone_thread = thread_of(alone);
  EXPECT_EQ(set_thread_id(alone, "t9"), std::vector<std::int64_t>{alone_thread});
  EXPECT_EQ(db_.text_of("SELECT provider_thread_id FROM message WHERE id = " + std::to_string(alone)), "t9");

  // Its thread also holds another provider thread: it leaves for a new thread of its own.
  const std::int64_t other = add("bb", "t2", "bb@x");
  RemoteMessage mate = message("ccc", kT0 + 50, "Re: Subject bb");
  // The mate has no provider thread id, so the reference is what brings it into the thread of
  // "bb", although that thread belongs to "t2".
  mate.references = {"bb@x"};
  const std::int64_t moving = insert(mate).message_id;
  const std::int64_t old_thread = thread_of(other);
  ASSERT_EQ(thread_of(moving), old_thread);
  const auto moved = set_thread_id(moving, "t1");
  ASSERT_EQ(moved.size(), 2u);
  // The destination comes first and the thread left behind second, which is why the new thread is
  // read from index 0.
  EXPECT_EQ(moved[1], old_thread);
  EXPECT_EQ(thread_of(moving), moved[0]);
  // The new row is filled from the moved message: the hint is the id just set, the subject key is
  // the subject in lower case without "Re:", and the last date is the message's own.
  EXPECT_EQ(db_.rows_of("SELECT provider_hint, subject_key, last_msg_at FROM thread WHERE id = " +
                        std::to_string(moved[0])),
            std::vector<std::string>{"t1|subject bb|" + std::to_string(kT0 + 50)});

  // Another message already carries the id: the message joins that thread.
  const std::int64_t late = add("dddd", std::nullopt);
  const std::int64_t late_thread = thread_of(late);
  // The first message still carries "t9" from the start of the test, so the late one moves into
  // its thread.
  EXPECT_EQ(set_thread_id(late, "t9"), (std::vector<std::int64_t>{alone_thread, late_thread}));
  EXPECT_EQ(thread_of(late), alone_thread);
}

TEST_F(Rethreading, ReferencesMergeThreadsUnlessTheProviderOwnsThreading) {
  // Three threads; the newest message refers to the other two.
  const std::int64_t a = add("a", std::nullopt, "a@x");
  const std::int64_t b = add("bb", std::nullopt, "b@x");
  const std::int64_t c = add("ccc", std::nullopt, "c@x");
  const std::int64_t ta = thread_of(a), tb = thread_of(b), tc = thread_of(c);

  // A provider that owns threading moves a message without a provider thread id alone.
  EXPECT_EQ(merge(ThreadHint::Reliable, c, {"a@x", "b@x"}), (std::vector<std::int64_t>{ta, tc}));
  // Of the two referenced threads the smaller id is taken. The other stays separate, so three
  // threads become two.
  EXPECT_EQ(thread_of(c), ta);
  EXPECT_EQ(count("SELECT count(*) FROM thread"), 2);

  // Otherwise every linked thread merges into the smallest.
  const std::int64_t d = add("dddd", std::nullopt, "d@x");
  const std::int64_t td = thread_of(d);
  // All of a, b, c and d are linked now: c already sits with a, b is reached by its reference, and
  // d is the message itself. The result lists the threads in ascending order, whatever order the
  // references were written in.
  EXPECT_EQ(merge(ThreadHint::HintOnly, d, {"b@x", "a@x"}), (std::vector<std::int64_t>{ta, tb, td}));
  EXPECT_EQ(count("SELECT count(DISTINCT thread_id) FROM message"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM thread"), 1);

  // A message's own Message-ID links to nothing; one with a provider thread id on a reliable
  // account is never moved by references.
  EXPECT_EQ(merge(ThreadHint::HintOnly, d, {"d@x"}), std::vector<std::int64_t>{ta});
  const std::int64_t e = add("eeeee", "t5", "e@x");
  // Nothing moves, yet the message's own thread is still reported.
  EXPECT_EQ(merge(ThreadHint::Reliable, e, {"a@x"}), std::vector<std::int64_t>{thread_of(e)});
  expect_index_consistent();
}

TEST_F(Rethreading, AMissingMessageIsAStoreError) {
  auto got = db_.write([&](WriteTx& tx) { return threading::set_provider_thread_id(tx.conn, account_, 999, "t"); });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, CoreError::Kind::Store);
  // The reference set is empty, so the error comes from the absent message and not from any lookup
  // of references.
  auto merged = db_.write(
      [&](WriteTx& tx) { return threading::merge_by_references(tx.conn, account_, ThreadHint::None, 999, {}); });
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().kind, CoreError::Kind::Store);
}

}  // namespace
}  // namespace velmorant

namespace velmorant {
namespace {

class SeenMarkCarry : public mail_testing::MailFixture {};

// Marks compare by date first and by message id only when the dates are equal. With "5, 3" against
// "5, 9" the message decides and 9 wins; with "6, 1" against "5, 9" the date decides, although 1
// is the smaller message. A missing mark loses to a present one.
TEST_F(SeenMarkCarry, TheSurvivorKeepsTheLaterMark) {
  struct Case {
    const char* name;
    const char* survivor;  // "date, message" or "NULL, NULL"
    const char* merged;
    const char* kept;
  };
  const Case cases[] = {
      {"merged is later", "5, 3", "5, 9", "5|9"},
      {"survivor is later", "6, 1", "5, 9", "6|1"},
      {"survivor has none", "NULL, NULL", "5, 9", "5|9"},
      {"merged has none", "6, 1", "NULL, NULL", "6|1"},
      {"neither has one", "NULL, NULL", "NULL, NULL", "NULL|NULL"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case number goes into the remote ids, since all cases share one account and an id may be
    // stored only once.
    const std::int64_t a = insert(mail_testing::message("a" + std::to_string(n), 1000 + n)).message_id;
    const std::int64_t b = insert(mail_testing::message("b" + std::to_string(n), 1000 + n)).message_id;
    ++n;
    const std::int64_t ta = thread_of(a), tb = thread_of(b);
    // The pair is pasted into the SQL as a row value, so one string sets both columns, including
    // the NULL pair.
    db_.exec("UPDATE thread SET (seen_date, seen_message) = (" + std::string(c.survivor) +
             ") WHERE id = " + std::to_string(ta) + "; UPDATE thread SET (seen_date, seen_message) = (" +
             c.merged + ") WHERE id = " + std::to_string(tb));
    auto done = db_.write([&](WriteTx& tx) -> Status {
      // The survivor is the first thread argument. Nothing else in this write names both threads,
      // so the move of message b checked below is also this call's work.
      if (auto ok = threading::carry_seen_mark(tx.conn, ta, tb); !ok) return ok;
      if (auto ok = aggregate::refresh_thread(tx, tb); !ok) return ok;
      return aggregate::refresh_thread(tx, ta);
    });
    ASSERT_TRUE(done);
    EXPECT_EQ(db_.rows_of("SELECT seen_date, seen_message FROM thread WHERE id = " + std::to_string(ta)),
              std::vector<std::string>{c.kept});
    EXPECT_EQ(thread_of(b), ta);
    EXPECT_EQ(count("SELECT count(*) FROM thread WHERE id = " + std::to_string(tb)), 0);
  }
}

}  // namespace
}  // namespace velmorant
