#include "velmorant/sync/engine/bodies.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/engine_fixture.hpp"

namespace velmorant::engine::testing {
namespace {

using namespace std::chrono_literals;

TEST(BodyQueue, ACycleTakesTwentyDisplayRequestsNewestFirstThenThePrefetchList) {
  AccountWorker w;
  for (std::int64_t id = 1; id <= 25; ++id) w.fetch_queue.display_requests.push_front(id);  // 25 newest
  for (std::int64_t id = 101; id <= 110; ++id) w.fetch_queue.prefetch.push_back(id);
  const auto first = take_cycle(w);
  ASSERT_EQ(first.stored.size(), 20u);
  EXPECT_EQ(first.stored.front(), 25);
  EXPECT_EQ(first.stored.back(), 6);
  const auto second = take_cycle(w);
  ASSERT_EQ(second.stored.size(), 15u);
  EXPECT_EQ(second.stored[4], 1);
  EXPECT_EQ(second.stored[5], 101);
  EXPECT_TRUE(take_cycle(w).stored.empty());
}

TEST(BodyQueue, ClaimsAreCountedAndAnswerFetchingUntilTheLastRelease) {
  AccountWorker w;
  {
    auto a = claim_ids(w, {7, 7, 8});
    {
      auto b = claim_ids(w, {7});
      EXPECT_EQ(w.fetch_queue.in_flight[7], 3u);
    }
    EXPECT_EQ(body_queued(w, 7), BodyQueued::fetching);
  }
  EXPECT_TRUE(w.fetch_queue.in_flight.empty());
  EXPECT_EQ(body_queued(w, 7), BodyQueued::not_queued);
  w.fetch_queue.unavailable[7] = BodyUnavailable::notFound;
  EXPECT_EQ(body_queued(w, 7), BodyQueued::failed);
}

class BodyRecorder final : public BodyObserver {
 public:
  void body_ready(std::int64_t id) override {
    std::lock_guard hold(lock_);
    ready.push_back(id);
  }
  void body_failed(std::int64_t id) override {
    std::lock_guard hold(lock_);
    failed.push_back(id);
  }
  void attachment_changed(std::int64_t, AttachmentState) override {}
  std::size_t told() {
    std::lock_guard hold(lock_);
    return ready.size() + failed.size();
  }
  std::mutex lock_;
  std::vector<std::int64_t> ready, failed;
};

// The catch-up backfill fetches bodies too: it rests here so each test sees only the fetcher.
class BodyFetchTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    hold_catch_up();
  }
};

TEST_F(BodyFetchTest, BodiesTheProviderLeavesOutAreMarkedMissingAndTheOthersStored) {
  auto demo = start_demo(31, 80);
  wait_first_sync(demo.account);
  auto observer = std::make_shared<BodyRecorder>();
  lib::set_body_observer(*engine_, observer);
  auto rows = texts(fmt::format("SELECT id || ' ' || remote_id FROM message WHERE account_id = {} ORDER BY id LIMIT 5",
                                demo.account));
  ASSERT_EQ(rows.size(), 5u);
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto space = rows[i].find(' ');
    ids.push_back(std::stoll(rows[i].substr(0, space)));
    if (i >= 3) demo.mailbox->refuse_body(rows[i].substr(space + 1));
  }
  auto w = worker(demo.account);
  set_fetch_queue(*w, ids);
  ASSERT_TRUE(eventually([&] { return observer->told() == 5; }));
  EXPECT_EQ(observer->ready, (std::vector<std::int64_t>{ids[0], ids[1], ids[2]}));
  EXPECT_EQ(observer->failed, (std::vector<std::int64_t>{ids[3], ids[4]}));
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM message WHERE id IN ({}, {}, {}) AND body_state = 2", ids[0], ids[1],
                              ids[2])),
            3);
  {
    PoisonGuard hold(w->missing_lock);
    EXPECT_EQ(w->missing_on_provider, (std::set<std::int64_t>{ids[3], ids[4]}));
  }
  EXPECT_EQ(body_queued(*w, ids[3]), BodyQueued::failed);
  // The stored body displays from the store; the missing one answers its mark once, then queues.
  auto shown = lib::message_html(*engine_, ids[0], false, false);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->kind, BodyResult::Kind::ready);
  EXPECT_NE(shown->html.document.find("<html"), std::string::npos);
  auto missing = lib::message_html(*engine_, ids[3], false, false);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind, BodyResult::Kind::unavailable);
  EXPECT_EQ(missing->reason, BodyUnavailable::notFound);
  auto again = lib::message_html(*engine_, ids[3], false, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->kind, BodyResult::Kind::pending);
}

TEST_F(BodyFetchTest, AnOfflineAccountQueuesNothingAndAnswersOffline) {
  auto demo = start_demo(32, 20);
  wait_first_sync(demo.account);
  const auto id = count(fmt::format("SELECT min(id) FROM message WHERE account_id = {}", demo.account));
  lib::sync_now(*engine_, AppEvent::networkDown);
  auto shown = lib::message_html(*engine_, id, true, false);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->kind, BodyResult::Kind::unavailable);
  EXPECT_EQ(shown->reason, BodyUnavailable::offline);
  EXPECT_EQ(body_queued(*worker(demo.account), id), BodyQueued::not_queued);
}

TEST_F(BodyFetchTest, ARemoteContentRequestIsFetchedIntoTheMemoryCacheNotTheStore) {
  auto demo = start_demo(33, 20);
  wait_first_sync(demo.account);
  auto observer = std::make_shared<BodyRecorder>();
  lib::set_body_observer(*engine_, observer);
  const auto id = count(fmt::format("SELECT min(id) FROM message WHERE account_id = {}", demo.account));
  auto first = lib::message_html(*engine_, id, true, false);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, BodyResult::Kind::pending);
  ASSERT_TRUE(eventually([&] { return observer->told() == 1; }));
  EXPECT_EQ(observer->ready, std::vector<std::int64_t>{id});
  auto cached = lib::message_html(*engine_, id, true, false);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->kind, BodyResult::Kind::ready);
  EXPECT_EQ(count(fmt::format("SELECT body_state FROM message WHERE id = {}", id)) == 2, false);
}

TEST_F(BodyFetchTest, ACycleFailingInItsRemoteGroupNeverReportsAStoredBodyFailed) {
  auto demo = start_demo(34, 40);
  wait_first_sync(demo.account);
  auto observer = std::make_shared<BodyRecorder>();
  lib::set_body_observer(*engine_, observer);
  auto ids = texts(fmt::format("SELECT id FROM message WHERE account_id = {} ORDER BY id LIMIT 2", demo.account));
  const auto stored = std::stoll(ids[0]), remote = std::stoll(ids[1]);
  auto w = worker(demo.account);
  demo.provider->fail_later("bodies", 1, ProviderError::offline());  // the remote group's call
  {
    PoisonGuard hold(w->fetch_lock);
    w->fetch_queue.display_requests.push_back(stored);
    w->fetch_queue.remote_requests.push_back(remote);
  }
  w->wake_bodies.notify();
  ASSERT_TRUE(eventually([&] { return observer->told() == 2; }));
  EXPECT_EQ(observer->ready, std::vector<std::int64_t>{stored});
  EXPECT_EQ(observer->failed, std::vector<std::int64_t>{remote});
  EXPECT_EQ(body_queued(*w, stored), BodyQueued::not_queued);
  EXPECT_EQ(body_queued(*w, remote), BodyQueued::failed);
  EXPECT_EQ(count(fmt::format("SELECT body_state FROM message WHERE id = {}", stored)), 2);
  EXPECT_EQ(log_->reports().size(), 1u);
  EXPECT_EQ(log_->reports()[0].area, ErrorArea::body);
}

}  // namespace
}  // namespace velmorant::engine::testing
