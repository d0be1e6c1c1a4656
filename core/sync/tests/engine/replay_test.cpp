#include "velmorant/sync/engine/replay.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/engine_fixture.hpp"
#include "velmorant/store/changes/outbox.hpp"
#include "velmorant/sync/engine/store_jobs.hpp"

namespace velmorant::engine::testing {
namespace {

using K = ApplyOutcome::Kind;

ReplayRequest request_of(std::size_t n) {
  ReplayRequest r;
  for (std::size_t i = 0; i < n; ++i) {
    r.changes.push_back(MessageChange{fmt::format("r{}", i), SetRead{true}});
    r.sent_ids.push_back(static_cast<std::int64_t>(100 + i));
  }
  return r;
}

TEST(ReplayVerdicts, HowAnApplyAnswerSettlesAnEntry) {
  const auto applied = ApplyOutcome::applied();
  const auto gone = ApplyOutcome::gone();
  const auto retry = ApplyOutcome::retry("busy");
  const auto no = ApplyOutcome::rejected("not allowed");
  const struct {
    const char* name;
    std::size_t changes;
    std::vector<ApplyOutcome> answer;
    ReplayVerdict::Kind kind;
    std::string reason;
    std::vector<std::int64_t> rejected;
    std::vector<std::int64_t> gone;
  } cases[] = {
      {"all applied", 2, {applied, applied}, ReplayVerdict::Kind::acknowledge, "", {}, {}},
      {"gone is settled", 2, {applied, gone}, ReplayVerdict::Kind::acknowledge, "", {}, {101}},
      {"short answer", 2, {applied}, ReplayVerdict::Kind::retry, "the provider answered 1 of 2 changes", {}, {}},
      {"empty answer", 3, {}, ReplayVerdict::Kind::retry, "the provider answered 0 of 3 changes", {}, {}},
      {"retry beyond the pairs", 1, {applied, retry}, ReplayVerdict::Kind::retry, "busy", {}, {}},
      {"retry and rejected", 2, {no, retry}, ReplayVerdict::Kind::retry, "busy", {}, {}},
      {"two of five rejected", 5, {applied, no, applied, no, gone}, ReplayVerdict::Kind::fail, "not allowed", {101, 103},
       {104}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = judge_answer(request_of(c.changes), c.answer);
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.reason, c.reason);
    EXPECT_EQ(v.rejected, c.rejected);
    EXPECT_EQ(v.gone, c.gone);
  }
}

class ReplayTest : public EngineFixture {
 protected:
  // Flags every message of one conversation of at least `size` messages; gives its remote ids.
  std::vector<std::string> flag_thread(const Demo& demo, std::int64_t size) {
    const auto thread = count(fmt::format(
        "SELECT thread_id FROM message WHERE account_id = {} GROUP BY thread_id HAVING count(*) >= {}"
        " AND max(flag_state) = 0 ORDER BY thread_id LIMIT 1",
        demo.account, size));
    EXPECT_GT(thread, 0);
    auto queued = call_store_job(*store_, false, [&](WriteTx& tx) -> Status {
      auto token = outbox::change_threads(tx, {thread}, ThreadChange{ThreadChange::SetFlag{true}});
      if (!token) return std::unexpected(token.error());
      return {};
    });
    EXPECT_TRUE(queued);
    return texts(fmt::format("SELECT remote_id FROM message WHERE thread_id = {} ORDER BY id", thread));
  }
  bool flagged_on_provider(const Demo& demo, const std::string& remote_id) {
    auto locked = demo.mailbox->lock();
    const auto* m = locked.state.find(remote_id);
    return m != nullptr && m->header.flag_state != 0;
  }
  std::string entry(const std::string& column) {
    auto rows = texts("SELECT " + column + " FROM pending_mutation ORDER BY id LIMIT 1");
    return rows.empty() ? "" : rows.front();
  }
};

TEST_F(ReplayTest, AQueuedChangeReachesTheProviderAndIsAcknowledged) {
  auto demo = start_demo(41, 200);
  wait_first_sync(demo.account);
  const auto remote = flag_thread(demo, 2);
  clock_->set(kNow + outbox::kThreadChangeHoldMs + 1);  // due now
  worker(demo.account)->wake_replay.notify();
  ASSERT_TRUE(eventually([&] { return entry("state") == "acked"; }));
  for (const auto& r : remote) EXPECT_TRUE(flagged_on_provider(demo, r)) << r;
  EXPECT_EQ(demo.provider->calls_of("apply"), 1u);
}

TEST_F(ReplayTest, AShorterAnswerAcknowledgesNothingAndQueuesTheEntryAgain) {
  auto demo = start_demo(42, 200);
  wait_first_sync(demo.account);
  const auto remote = flag_thread(demo, 2);
  demo.provider->short_apply(1);
  clock_->set(kNow + outbox::kThreadChangeHoldMs + 1);
  worker(demo.account)->wake_replay.notify();
  ASSERT_TRUE(eventually([&] { return entry("attempts") == "1"; }));
  EXPECT_EQ(entry("state"), "queued");
  EXPECT_EQ(entry("last_error"), fmt::format("the provider answered 1 of {} changes", remote.size()));
  const auto reports = log_->reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().code, "retry");
  EXPECT_EQ(reports.back().area, ErrorArea::outbox);
}

TEST_F(ReplayTest, AnEntryLeftInFlightByThisWorkerGoesBackToTheQueueAtTheNextPass) {
  auto demo = start_demo(43, 200);
  wait_first_sync(demo.account);
  const auto remote = flag_thread(demo, 1);
  clock_->set(kNow + outbox::kThreadChangeHoldMs + 1);
  auto w = worker(demo.account);
  // As if a pass had marked the entry and then failed to store its outcome.
  const auto id = std::stoll(entry("id"));
  auto claimed = call_store_job(*store_, false, [id](WriteTx& tx) { return outbox::claim(tx, id); });
  ASSERT_TRUE(claimed && *claimed);
  {
    PoisonGuard hold(w->unsettled_lock);
    w->unsettled.insert(id);
  }
  w->wake_replay.notify();
  ASSERT_TRUE(eventually([&] { return entry("state") == "queued"; }));
  EXPECT_EQ(entry("attempts"), "1");
  EXPECT_EQ(entry("last_error"), "interrupted while inflight");
  clock_->set(kNow + outbox::kThreadChangeHoldMs + 1 + 1'000);  // past the first retry delay
  w->wake_replay.notify();
  ASSERT_TRUE(eventually([&] { return entry("state") == "acked"; }));
  EXPECT_EQ(entry("last_error"), "interrupted while inflight");
  EXPECT_TRUE(flagged_on_provider(demo, remote.front()));
}

}  // namespace
}  // namespace velmorant::engine::testing
