/*
 * Checks how triage decisions are written, refused and read back, by running the store's calls in
 * real transactions on the fixture's database. Helpers seed the triage, ai_work and training_label
 * tables with plain SQL, the store call under test runs, and other helpers read the rows back as
 * text. Seeding goes around the store code, so a seeded row changes neither the counters nor the
 * thread's split. That makes it visible which side effects belong to the store call itself.
 */
#include "velmorant/store/triage/triage_rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "velmorant/store/ai/ai_work_queue.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;

// Seeded rows carry a decided_at of 5, so finding this value in a row proves that the tested call
// wrote it.
constexpr std::int64_t kNow = 1'700'000'000'000;

std::string s(std::int64_t v) { return std::to_string(v); }

class TriageRows : public MailFixture {
 protected:
  // An empty thread keeps whatever thread id the fixture's message has; a test that needs a thread
  // of its own must name one.
  std::int64_t message_in(const std::string& remote, const std::string& thread = "") {
    RemoteMessage m = mail_testing::message(remote, kNow - 1000, "Invoice " + remote);
    if (!thread.empty()) m.provider_thread_id = thread;
    return insert(m).message_id;
  }
  // The device goes into the SQL as it stands, so a text needs its own quotes ("'npu'") while the
  // default becomes a real NULL.
  void put_row(std::int64_t message, const std::string& label, const std::string& source, int tier = 0,
               const std::string& device = "NULL") {
    db_.exec("INSERT INTO triage(message_id, label, confidence, source, model_ver, decided_at, tier, device, reason) "
             "VALUES (" + s(message) + ", '" + label + "', 1.0, '" + source + "', '" + source + "', 5, " + s(tier) +
             ", " + device + ", '" + source + "')");
  }
  void queue(std::int64_t message, const std::string& task) {
    db_.exec("INSERT INTO ai_work(message_id, task, lane, received_at) VALUES (" + s(message) + ", '" + task +
             "', 1, 0)");
  }
  // Sets the transaction's clock before saving, because a ModelDecision carries no time:
  // decided_at is expected to come from tx.now.
  Status model(std::int64_t message, const ModelDecision& d) {
    return db_.write([&](WriteTx& tx) {
      tx.now = kNow;
      return triage::save_model_decision(tx, message, d);
    });
  }
  // Columns come back joined by '|', and a NULL device or reason reads as the text NULL, so one
  // string comparison covers the whole row. A message without a triage row gives "none".
  std::string row(std::int64_t message) {
    auto rows = db_.rows_of(
        "SELECT label, confidence, source, model_ver, decided_at, tier, coalesce(device, 'NULL'), "
        "coalesce(reason, 'NULL') FROM triage WHERE message_id = " + s(message));
    return rows.empty() ? "none" : rows.front();
  }
  // Sums over all accounts, days and scripts, so a test need not know under which of them a
  // decision was counted. With no matching row the sum is 0, not NULL.
  std::int64_t routed(const std::string& label) {
    return db_.int_of("SELECT coalesce(sum(routed), 0) FROM triage_stat WHERE label = '" + label + "'").value_or(-1);
  }
  std::vector<std::string> tasks(std::int64_t message) {
    return db_.rows_of("SELECT task FROM ai_work WHERE message_id = " + s(message) + " ORDER BY task");
  }
};

// A model decision may fill an empty place, replace an earlier model row, or override a pin when
// it says act or decide. Rows from a user, a rule or memory stay, whatever the model says. A
// refused decision still returns success and still settles the queued triage task.
TEST_F(TriageRows, TheModelReplacesOnlyItsOwnRowsAndPinsMovedTowardsAction) {
  struct Case {
    const char* name;
    const char* prior_source;  // nullptr: no row
    const char* prior_label;
    Triage model_label;
    bool written;
  };
  // The pin cases mark the border: read to act or decide is written, while discard and unsure
  // leave the pin alone, even one that already says act.
  const Case cases[] = {
      {"no row", nullptr, "", Triage::read, true},
      {"an earlier model row", "model", "discard", Triage::act, true},
      {"a pin moved to act", "pin", "read", Triage::act, true},
      {"a pin moved to decide", "pin", "read", Triage::decide, true},
      {"a pin the model would discard", "pin", "read", Triage::discard, false},
      {"a pin the model is unsure of", "pin", "act", Triage::unsure, false},
      {"the user's correction", "user", "discard", Triage::act, false},
      {"a rule", "rule", "read", Triage::act, false},
      {"memory", "memory", "read", Triage::decide, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string remote = "m" + s(++n);
    // Each case gets its own thread, so the split checked below depends on this one message.
    const std::int64_t id = message_in(remote, "t" + remote);
    if (c.prior_source) put_row(id, c.prior_label, c.prior_source);
    queue(id, "triage");
    queue(id, "embed");
    const std::string before = row(id);
    // The counters add up across cases (act is decided in several), so each case compares with the
    // count just before its own call.
    const std::int64_t routed_before = routed(std::string(triage_name(c.model_label)));

    ModelDecision d{c.model_label, 0.75, "m-1", 2, std::string("npu"), "looks like a bill"};
    ASSERT_TRUE(model(id, d)) << c.name;

    const std::string label(triage_name(c.model_label));
    if (c.written) {
      EXPECT_EQ(row(id), label + "|0.75|model|m-1|" + s(kNow) + "|2|npu|looks like a bill") << c.name;
      EXPECT_EQ(routed(label), routed_before + 1) << c.name;
      EXPECT_EQ(db_.text_of("SELECT split FROM thread WHERE id = " + s(thread_of(id))), label) << c.name;
    } else {
      EXPECT_EQ(row(id), before) << c.name;
      EXPECT_EQ(routed(label), routed_before) << c.name;
      // The seeded row did not touch the thread, so finding its label as the split shows that the
      // thread is refreshed even when the decision is refused.
      EXPECT_EQ(db_.text_of("SELECT split FROM thread WHERE id = " + s(thread_of(id))), c.prior_label) << c.name;
    }
    // The queued triage work is settled either way; other work stays.
    EXPECT_EQ(tasks(id), std::vector<std::string>{"embed"}) << c.name;
  }
  expect_index_consistent();
}

// The second decision has no device, and the column must become NULL instead of keeping "cpu" from
// the first.
TEST_F(TriageRows, ASecondModelDecisionReplacesEveryColumn) {
  const std::int64_t id = message_in("a");
  ASSERT_TRUE(model(id, ModelDecision{Triage::read, 0.5, "m-1", 1, std::string("cpu"), "first"}));
  ASSERT_TRUE(model(id, ModelDecision{Triage::decide, 0.9, "m-2", 3, std::nullopt, "second"}));
  EXPECT_EQ(row(id), "decide|0.9|model|m-2|" + s(kNow) + "|3|NULL|second");
  // Replacing a decision does not take back its count: the first stays counted under read, the
  // second adds one under decide.
  EXPECT_EQ(routed("read"), 1);
  EXPECT_EQ(routed("decide"), 1);
}

TEST_F(TriageRows, AModelDecisionForAMissingMessageIsNotFoundAndWritesNothing) {
  auto got = model(4242, ModelDecision{Triage::act, 0.9, "m-1", 0, std::nullopt, "x"});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is_not_found());
  EXPECT_EQ(db_.int_of("SELECT count(*) FROM triage"), 0);
  EXPECT_EQ(db_.int_of("SELECT count(*) FROM triage_stat"), 0);
}

// Saving over a row replaces the decision but leaves tier and device, which a TriageRow here does
// not name: 4 and gpu survive the user's row. The reason is not kept, so a missing one is stored
// as NULL. Without an earlier row, tier starts at 0 and device at NULL.
TEST_F(TriageRows, SaveTriageKeepsTheModelsTierAndDeviceAndLoadReadsTheRowBack) {
  const std::int64_t id = message_in("a");
  const std::int64_t bare = message_in("b");
  put_row(id, "discard", "model", 4, "'gpu'");

  const TriageRow user{"act", 1.0, "user", "user", kNow, std::nullopt};
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return triage::save_triage(tx.conn, id, user); }));
  EXPECT_EQ(row(id), "act|1.0|user|user|" + s(kNow) + "|4|gpu|NULL");
  const TriageRow pin{"read", 1.0, "pin", "pin", kNow, std::string("pin")};
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return triage::save_triage(tx.conn, bare, pin); }));
  EXPECT_EQ(row(bare), "read|1.0|pin|pin|" + s(kNow) + "|0|NULL|pin");

  auto loaded = db_.read([&](db::Connection& c) { return triage::load_triage(c, id); });
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(*loaded, std::optional<TriageRow>(user));
  // A message without a row is a successful read with an empty optional, not an error.
  auto none = db_.read([&](db::Connection& c) { return triage::load_triage(c, 999); });
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
}

// The second message has a training label too, but an implicit one, so it must read as having no
// correction.
TEST_F(TriageRows, CorrectionLabelReadsOnlyTheCorrectionOrigin) {
  const std::int64_t id = message_in("a");
  const std::int64_t other = message_in("b");
  db_.exec("INSERT INTO training_label(message_id, label, weight, origin, at) VALUES (" + s(id) +
           ", 'read', 5.0, 'correction', 77), (" + s(other) + ", 'act', 1.0, 'implicit', 78)");
  auto got = db_.read([&](db::Connection& c) { return triage::correction_label(c, id); });
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, std::optional<CorrectionRow>(CorrectionRow{"read", 5.0, 77}));
  auto none = db_.read([&](db::Connection& c) { return triage::correction_label(c, other); });
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
}

// Unlike a model decision, this row replaces the earlier one, with the old tier 2 and npu kept as
// in save_triage.
TEST_F(TriageRows, SaveDecisionStoresTheRowAndSettlesOnlyTheTriageTask) {
  const std::int64_t id = message_in("a");
  put_row(id, "read", "model", 2, "'npu'");
  queue(id, "triage");
  queue(id, "summarize");
  // The reason itself contains '|', so the expected text below has more separators than columns;
  // the last three parts are one reason.
  const TriageRow memory{"act", 1.0, "memory", "memory", kNow, std::string("memory|sender|learned")};
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return triage::save_decision(tx, id, memory); }));
  EXPECT_EQ(row(id), "act|1.0|memory|memory|" + s(kNow) + "|2|npu|memory|sender|learned");
  EXPECT_EQ(tasks(id), std::vector<std::string>{"summarize"});
  // Saving does not refresh the thread: its caller does.
  EXPECT_EQ(db_.text_of("SELECT split FROM thread WHERE id = " + s(thread_of(id))), "unsure");
}

}  // namespace
}  // namespace velmorant
