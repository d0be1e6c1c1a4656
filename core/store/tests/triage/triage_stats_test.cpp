/*
 * Checks the daily triage counters: how a time becomes a day number, how a routed decision picks
 * its row, and how deltas are added and undone. A row is keyed by account, day, script and label,
 * and holds the routed, moved and rescued counts. Tests change counters through the store's calls
 * and then compare the whole table in key order, so a stray extra row fails as well as a wrong
 * count.
 */
#include "velmorant/store/triage/triage_stats.hpp"

#include <gtest/gtest.h>

#include "support/mail_fixture.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;

std::string s(std::int64_t v) { return std::to_string(v); }

class TriageStatsTest : public MailFixture {
 protected:
  // The snippet is written by a direct update after the insert, so the text that decides the
  // script is exactly what the test gives. Both texts go unescaped into SQL or the fixture, so
  // keep single quotes out of the snippet.
  std::int64_t message_with(const std::string& subject, const std::string& snippet) {
    auto m = mail_testing::message("r" + s(++seq_), 1000, subject);
    const std::int64_t id = insert(m).message_id;
    db_.exec("UPDATE message SET snippet = '" + snippet + "' WHERE id = " + s(id));
    return id;
  }
  Status write(auto body) {
    return db_.write([&](WriteTx& tx) -> Status { return body(tx.conn); });
  }
  std::vector<std::string> rows() {
    return db_.rows_of(
        "SELECT account_id, day, lang, label, routed, moved, rescued FROM triage_stat "
        "ORDER BY account_id, day, lang, label");
  }
  int seq_ = 0;
};

// Times before 1970 need a floor, not C++'s truncating division: -1 / 86'400'000 would give 0, but
// that moment belongs to day -1. Likewise -86'400'001 is one millisecond into day -2.
TEST(TriageStatDay, RoundsTowardsMinusInfinity) {
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
      {0, 0},   {86'399'999, 0}, {86'400'000, 1},  {1'700'000'000'000, 19675},
      {-1, -1}, {-86'400'000, -1}, {-86'400'001, -2},
  };
  for (const auto& [ms, day] : cases) EXPECT_EQ(triage_stats::day_of(ms), day) << ms;
}

// Two decisions with the same key share one row with a count of 2. A text of digits and signs
// counts as "other", and an Arabic subject with a short Latin snippet as "ar".
TEST_F(TriageStatsTest, RoutedDecisionsCountPerDayScriptAndLabel) {
  const std::int64_t latin = message_with("Invoice due", "please pay");
  const std::int64_t arabic = message_with("فاتورة مستحقة", "ok");
  const std::int64_t digits = message_with("2024-01-01", "#42 !");
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(write([&](db::Connection& c) { return triage_stats::record_routed(c, 86'400'000, latin, Triage::act); }));
  }
  ASSERT_TRUE(write([&](db::Connection& c) { return triage_stats::record_routed(c, -1, arabic, Triage::discard); }));
  ASSERT_TRUE(write([&](db::Connection& c) { return triage_stats::record_routed(c, 0, digits, Triage::unsure); }));
  const std::string a = s(account_);
  const std::vector<std::string> expected = {
      a + "|-1|ar|discard|1|0|0",
      a + "|0|other|unsure|1|0|0",
      a + "|1|latin|act|2|0|0",
  };
  EXPECT_EQ(rows(), expected);

  // A missing message surfaces as the store's own no-rows error, not as not-found, and leaves the
  // table as it was.
  auto missing = write([&](db::Connection& c) { return triage_stats::record_routed(c, 0, 987654, Triage::act); });
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_store());
  EXPECT_EQ(missing.error().message, "Query returned no rows");
  EXPECT_EQ(rows(), expected);
}

// Follows one row through all steps: latin act starts at routed 3, a delta of -5 stops at 0 while
// moved rises to 2, and undoing a move of 1 leaves 0|1|0.
TEST_F(TriageStatsTest, CountersNeverGoBelowZero) {
  const std::int64_t gone_account = account_ + 100;
  const StatDelta moved{account_, 7, "latin", "read", 0, 1, 1};
  ASSERT_TRUE(write([&](db::Connection& c) { return triage_stats::add_delta(c, {account_, 7, "latin", "act", 3, 0, 0}); }));
  // A new row never starts below zero; a subtraction stops at zero.
  ASSERT_TRUE(write([&](db::Connection& c) { return triage_stats::add_delta(c, {account_, 8, "ar", "act", -2, -1, 4}); }));
  // Each counter is clamped by itself: routed stops at 0 while moved in the same delta still gains
  // its 2.
  ASSERT_TRUE(write([&](db::Connection& c) { return triage_stats::add_delta(c, {account_, 7, "latin", "act", -5, 2, 0}); }));

  // Undo: a row already at zero stays (and stays stored), a missing row is created at zero, the
  // deltas of a removed account are skipped.
  const std::vector<StatDelta> undo = {
      moved,
      {account_, 7, "latin", "act", 0, 1, 0},
      {gone_account, 7, "latin", "act", -9, 0, 0},
  };
  ASSERT_TRUE(write([&](db::Connection& c) { return triage_stats::revert_deltas(c, undo); }));
  const std::string a = s(account_);
  EXPECT_EQ(rows(), (std::vector<std::string>{a + "|7|latin|act|0|1|0", a + "|7|latin|read|0|0|0",
                                              a + "|8|ar|act|0|0|4"}));

  auto exists = db_.read([&](db::Connection& c) { return triage_stats::account_exists(c, account_); });
  auto gone = db_.read([&](db::Connection& c) { return triage_stats::account_exists(c, gone_account); });
  ASSERT_TRUE(exists);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(*exists);
  EXPECT_FALSE(*gone);
}

}  // namespace
}  // namespace velmorant
