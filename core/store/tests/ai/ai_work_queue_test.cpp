/*
 * Runs the AI work queue's write operations inside real transactions with a fixed clock, then
 * compares the raw ai_work rows, so both the returned value and the stored state are checked. Rows
 * are seeded by SQL to reach states such as a fifth attempt or a parked task directly. Lanes are
 * counted from 1 in the table and from 0 in AiWorkItem, so a row in lane 5 is the item with lane
 * 4. The last test reads batches back through the store and checks their order and size.
 */
#include "velmorant/store/ai/ai_work_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mail_fixture.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;

constexpr std::int64_t kNow = 1'700'000'000'000;
// The largest 64-bit signed value: a task with this not_before stays queued but is not due at any
// real time.
constexpr std::int64_t kParked = 9223372036854775807;

std::string s(std::int64_t v) { return std::to_string(v); }

class AiWorkQueue : public MailFixture {
 protected:
  // Returns the local row id, not the remote one. Messages given the same non-empty thread share a
  // provider thread id, which is how the tests build a thread.
  std::int64_t message_in(const std::string& remote, std::vector<std::string> containers = {"INBOX"},
                          std::int64_t date = kNow - 1000, const std::string& thread = "") {
    RemoteMessage m = mail_testing::message(remote, date, "Report " + remote, std::move(containers));
    if (!thread.empty()) m.provider_thread_id = thread;
    return insert(m).message_id;
  }
  // State 2 is what the queue takes as a stored body; a freshly inserted message does not have it,
  // as the "no body yet" case relies on.
  void body_stored(std::int64_t message) { db_.exec("UPDATE message SET body_state = 2 WHERE id = " + s(message)); }
  // not_before is pasted into the SQL as text, so "NULL" becomes a real null and a number stays an
  // integer.
  void queue(std::int64_t message, const std::string& task, int lane, int attempts = 0,
             const std::string& not_before = "NULL", std::int64_t received = 0) {
    db_.exec("INSERT INTO ai_work(message_id, task, lane, attempts, not_before, received_at) VALUES (" + s(message) +
             ", '" + task + "', " + s(lane) + ", " + s(attempts) + ", " + not_before + ", " + s(received) + ")");
  }
  // Each row comes back as one string joined with '|', for example "embed|5|0|NULL". Sorting by
  // task makes the order embed, summarize, triage whatever the insertion order was.
  std::vector<std::string> work(std::int64_t message) {
    return db_.rows_of("SELECT task, lane, attempts, coalesce(not_before, 'NULL') FROM ai_work WHERE message_id = " +
                       s(message) + " ORDER BY task");
  }
  // Sets the transaction's clock to kNow before the body runs, so times derived from it can be
  // compared exactly.
  template <class Body>
  auto job(Body body) {
    return db_.write([&](WriteTx& tx) {
      tx.now = kNow;
      return body(tx);
    });
  }
};

TEST_F(AiWorkQueue, EnqueueIfInboxNeedsAStoredBodyInTheInbox) {
  struct Case {
    const char* name;
    std::vector<std::string> containers;
    bool stored;
    std::vector<std::string> want;
  };
  // Both conditions are needed: the second case lacks the body and the third lacks the Inbox, and
  // each leaves the queue empty without an error.
  const std::vector<Case> cases = {
      {"stored, in the Inbox", {"INBOX"}, true, {"embed|5|0|NULL", "summarize|2|0|NULL", "triage|1|0|NULL"}},
      {"no body yet", {"INBOX"}, false, {}},
      {"stored, archived", {"ARCHIVE"}, true, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::int64_t id = message_in("m" + s(++n), c.containers);
    if (c.stored) body_stored(id);
    ASSERT_TRUE(job([&](WriteTx& tx) { return ai_work::enqueue_if_inbox(tx, id); })) << c.name;
    EXPECT_EQ(work(id), c.want) << c.name;
    // The change flag must follow the rows: a call that queued nothing must not report a changed
    // queue.
    EXPECT_EQ(db_.last_changes.ai_work, !c.want.empty()) << c.name;
  }
  // The Inbox variant treats an unknown message as nothing to do, while enqueue_for_body below
  // fails with a store error for the same id.
  auto missing = job([&](WriteTx& tx) { return ai_work::enqueue_if_inbox(tx, 4242); });
  EXPECT_TRUE(missing) << missing.error().message;
  auto strict = job([&](WriteTx& tx) { return ai_work::enqueue_for_body(tx, 4242); });
  ASSERT_FALSE(strict);
  EXPECT_TRUE(strict.error().is_store());
}

TEST_F(AiWorkQueue, PrioritisingAThreadSummaryQueuesParksOrRaisesTheNewestReceivedMessage) {
  struct Case {
    const char* name;
    bool stored;
    std::string existing;  // "", or "lane|attempts|not_before" of a queued summary
    bool summarised;
    bool changed;
    std::vector<std::string> want;
  };
  // Raising moves lane 4 to lane 2 but keeps the 3 attempts and the waiting time, so a task does
  // not lose its retry history. Lanes 2 and 3 stay as they are, and a stored summary means nothing
  // is queued.
  const std::vector<Case> cases = {
      {"body stored", true, "", false, true, {"summarize|2|0|NULL"}},
      {"body missing: parked", false, "", false, true, {"summarize|2|0|" + s(kParked)}},
      {"backfill task raised", true, "4|3|" + s(kNow + 5), false, true, {"summarize|2|3|" + s(kNow + 5)}},
      {"already in lane 2", true, "2|1|NULL", false, false, {"summarize|2|1|NULL"}},
      {"a retry in lane 3 stays", true, "3|1|NULL", false, false, {"summarize|3|1|NULL"}},
      {"summary stored", true, "", true, false, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string t = "t" + s(++n);
    message_in(t + "-old", {"INBOX"}, kNow - 9000, t);
    const std::int64_t newest = message_in(t + "-new", {"INBOX"}, kNow - 1000, t);
    // The sent reply is later than the newest received message (kNow - 10 against kNow - 1000), so
    // picking simply the latest message of the thread would fail here.
    RemoteMessage reply = mail_testing::message(t + "-sent", kNow - 10, "Re", {"SENT"});
    reply.provider_thread_id = t;
    insert(reply);
    if (c.stored) body_stored(newest);
    if (!c.existing.empty()) {
      // Splits "4|3|<time>" at its two bars into lane 4, attempts 3 and a not_before text that
      // goes into the SQL unchanged.
      const auto bar1 = c.existing.find('|');
      const auto bar2 = c.existing.find('|', bar1 + 1);
      queue(newest, "summarize", std::stoi(c.existing.substr(0, bar1)),
            std::stoi(c.existing.substr(bar1 + 1, bar2 - bar1 - 1)), c.existing.substr(bar2 + 1));
    }
    if (c.summarised)
      db_.exec("INSERT INTO summary(message_id, content_hash, text, model, prompt_ver) VALUES (" + s(newest) +
               ", 'h', 'x', 'm', 'p')");
    auto got = job([&](WriteTx& tx) { return ai_work::prioritise_thread_summary(tx, thread_of(newest)); });
    ASSERT_TRUE(got) << c.name << ": " << got.error().message;
    EXPECT_EQ(*got, c.changed) << c.name;
    EXPECT_EQ(db_.last_changes.ai_work, c.changed) << c.name;
    EXPECT_EQ(work(newest), c.want) << c.name;
    // Neither the older message nor the sent reply may gain a task; the work belongs to the newest
    // received message alone.
    EXPECT_EQ(count("SELECT count(*) FROM ai_work w JOIN message m ON m.id = w.message_id WHERE m.remote_id <> '" + t +
                    "-new' AND m.thread_id = " + s(thread_of(newest))),
              0)
        << c.name;
  }
  // A thread of sent mail alone has nothing to summarise.
  const std::int64_t sent = message_in("only-sent", {"SENT"});
  // No candidate is a success holding false, not an error.
  auto none = job([&](WriteTx& tx) { return ai_work::prioritise_thread_summary(tx, thread_of(sent)); });
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_TRUE(work(sent).empty());
}

// The delay doubles from one minute: failure n waits 2^(n-1) minutes until the upper bound takes
// over.
TEST_F(AiWorkQueue, RetriesWaitLongerEachTimeAndTheSeventhFailureGivesUp) {
  const std::int64_t minute = 60000;
  const std::vector<std::int64_t> delays = {minute, 2 * minute, 4 * minute, 8 * minute, 16 * minute, 32 * minute};
  for (std::uint32_t n = 1; n <= 6; ++n) EXPECT_EQ(ai_work::retry_delay_ms(n), delays[n - 1]) << n;
  // 2^8 = 256 minutes is 15,360,000 ms, still under the bound. The next step would be 512 minutes,
  // or 30,720,000 ms, and is cut to 21,600,000.
  EXPECT_EQ(ai_work::retry_delay_ms(9), 15360000);
  EXPECT_EQ(ai_work::retry_delay_ms(10), 21600000);  // the six-hour bound
  EXPECT_EQ(ai_work::retry_delay_ms(40), 21600000);  // the exponent bound keeps it finite

  const std::int64_t a = message_in("a");
  const std::int64_t b = message_in("b");
  queue(a, "embed", 5, 0);
  queue(a, "triage", 1, 5);
  queue(b, "summarize", 2, 6);
  // Items carry the attempts made before this failure. The first goes from 0 to 1 and waits one
  // minute, the second from 5 to 6 and waits 32 minutes.
  const std::vector<AiWorkItem> items = {
      {a, AiWorkTask::Embed, 4, 0},
      {a, AiWorkTask::Triage, 0, 5},
      {b, AiWorkTask::Summarize, 1, 6},  // the seventh failure
      {b, AiWorkTask::Embed, 4, 0},      // settled meanwhile: no row
  };
  auto kept = job([&](WriteTx& tx) { return ai_work::retry_tasks(tx, items); });
  ASSERT_TRUE(kept) << kept.error().message;
  // The result lists just the tasks still queued, with their raised attempt counts; the exhausted
  // one and the one without a row are left out.
  EXPECT_EQ(*kept, (std::vector<AiWorkItem>{{a, AiWorkTask::Embed, 4, 1}, {a, AiWorkTask::Triage, 0, 6}}));
  EXPECT_EQ(work(a), (std::vector<std::string>{"embed|5|1|" + s(kNow + minute), "triage|1|6|" + s(kNow + 32 * minute)}));
  EXPECT_TRUE(work(b).empty());
}

// Giving back undoes the counting of an attempt, unlike a retry, which adds one.
TEST_F(AiWorkQueue, GivingBackReturnsAnAttemptAndRemovingToleratesMissingRows) {
  const std::int64_t a = message_in("a");
  // Both rows start with a not_before of kNow + 99, so the test can tell a new waiting time from a
  // cleared one.
  queue(a, "embed", 5, 2, s(kNow + 99));
  queue(a, "triage", 1, 0, s(kNow + 99));
  queue(a, "summarize", 2, 0);
  ASSERT_TRUE(job([&](WriteTx& tx) { return ai_work::give_back_later(tx, {a, AiWorkTask::Embed, 4, 2}); }));
  ASSERT_TRUE(job([&](WriteTx& tx) { return ai_work::give_back_now(tx, {a, AiWorkTask::Triage, 0, 0}); }));
  // Given back for later, embed drops from 2 attempts to 1 and waits 1,800,000 ms, which is 30
  // minutes. Given back now, triage loses its waiting time and its count stays at 0 instead of
  // going below.
  EXPECT_EQ(work(a), (std::vector<std::string>{"embed|5|1|" + s(kNow + 1800000), "summarize|2|0|NULL",
                                               "triage|1|0|NULL"}));
  ASSERT_TRUE(job([&](WriteTx& tx) { return ai_work::drop_task(tx, {a, AiWorkTask::Summarize, 1, 0}); }));
  ASSERT_TRUE(job([&](WriteTx& tx) { return ai_work::remove_task(tx.conn, a, AiWorkTask::Triage); }));
  EXPECT_EQ(work(a), std::vector<std::string>{"embed|5|1|" + s(kNow + 1800000)});
  // Settled work: no row, no error.
  EXPECT_TRUE(job([&](WriteTx& tx) { return ai_work::remove_task(tx.conn, a, AiWorkTask::Triage); }));
  // Giving back must not create the row again: work settled in the meantime stays settled, and the
  // embed task remains the single row.
  EXPECT_TRUE(job([&](WriteTx& tx) { return ai_work::give_back_now(tx, {a, AiWorkTask::Triage, 0, 0}); }));
  EXPECT_EQ(work(a).size(), 1u);
}

TEST_F(AiWorkQueue, BatchesTakeFreshWorkFirstThenDueRetriesAndAtMost64) {
  // Seventy fresh rows against a request for 500 show that the cap of 64 holds whatever the caller
  // asks for.
  for (int i = 0; i < 70; ++i) queue(message_in("f" + s(i)), "embed", 5, 0, "NULL", 1000 + i);
  const std::int64_t late = message_in("late");
  const std::int64_t early = message_in("early");
  const std::int64_t future = message_in("future");
  const std::int64_t parked = message_in("parked");
  queue(late, "triage", 3, 1, s(kNow - 10));
  queue(early, "triage", 3, 2, s(kNow - 20));
  // Due one millisecond after kNow, so it must stay out. The parked row has 0 attempts but a
  // not_before, so it does not pass as fresh work either.
  queue(future, "triage", 3, 1, s(kNow + 1));
  queue(parked, "triage", 3, 0, s(kParked));
  const std::int64_t fresh = message_in("fresh");
  queue(fresh, "triage", 3, 0, "NULL", 5);

  auto big = read::ai_work_batch(db_.store(), 4, kNow, 500);
  ASSERT_TRUE(big) << big.error().message;
  ASSERT_EQ(big->size(), 64u);
  EXPECT_EQ(big->front().attempts, 0u);
  EXPECT_EQ(big->front().lane, 4);

  auto backlog = read::ai_work_batch(db_.store(), 2, kNow, 10);
  ASSERT_TRUE(backlog) << backlog.error().message;
  // The fresh row leads, then the retries by due time: kNow - 20 before kNow - 10, although the
  // later one was queued first.
  EXPECT_EQ(*backlog, (std::vector<AiWorkItem>{{fresh, AiWorkTask::Triage, 2, 0},
                                               {early, AiWorkTask::Triage, 2, 2},
                                               {late, AiWorkTask::Triage, 2, 1}}));

  const std::int64_t thread = thread_of(fresh);
  // This read is given a thread and a task but no lane; the other triage rows belong to other
  // threads and must not appear.
  auto in_thread = read::ai_work_for_thread(db_.store(), thread, AiWorkTask::Triage, kNow, 10);
  ASSERT_TRUE(in_thread) << in_thread.error().message;
  EXPECT_EQ(*in_thread, (std::vector<AiWorkItem>{{fresh, AiWorkTask::Triage, 2, 0}}));
}

}  // namespace
}  // namespace velmorant
