#include "velmorant/sync/engine/bodies.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/engine_fixture.hpp"
#include "velmorant/sync/engine/backfills.hpp"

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
  void attachment_changed(std::int64_t id, AttachmentState state) override {
    std::lock_guard hold(lock_);
    parts.emplace_back(id, state.kind);
  }
  std::size_t told() {
    std::lock_guard hold(lock_);
    return ready.size() + failed.size();
  }
  std::mutex lock_;
  std::vector<std::int64_t> ready, failed;
  std::vector<std::pair<std::int64_t, AttachmentState::Kind>> parts;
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

// A body request the token service refuses for good leaves the account unavailable; from then on
// the fetcher asks nothing, as the account's other tasks, and what the user opens says it cannot
// be downloaded, until the user retries. Before, every request asked again (a token refresh each
// time), at most 5 s apart.
TEST_F(BodyFetchTest, AnAccountThatNeedsTheUserAsksForNoBodyUntilTheUserRetries) {
  auto demo = start_demo(35, 40);
  wait_first_sync(demo.account);
  auto observer = std::make_shared<BodyRecorder>();
  lib::set_body_observer(*engine_, observer);
  auto rows = texts(fmt::format("SELECT id FROM message WHERE account_id = {} ORDER BY id LIMIT 3", demo.account));
  ASSERT_EQ(rows.size(), 3u);
  const auto first = std::stoll(rows[0]), opened = std::stoll(rows[1]), prefetched = std::stoll(rows[2]);
  auto w = worker(demo.account);
  demo.provider->fail_later("bodies", 0, ProviderError::sign_in_refused("Correct the secret."));
  auto asked = lib::message_html(*engine_, first, false, false);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->kind, BodyResult::Kind::pending);
  ASSERT_TRUE(eventually([&] { return observer->told() == 1; }));
  EXPECT_EQ(observer->failed, std::vector<std::int64_t>{first});
  // The observer is told as the fetch fails; the account's state is set when the failure comes
  // back to the worker, a moment later.
  EXPECT_TRUE(eventually([&] { return current_issue(*w) == WorkerIssue::unavailable("Correct the secret."); }));
  const auto calls = demo.provider->calls_of("bodies");

  for (const bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "with remote content" : "stored");
    auto shown = lib::message_html(*engine_, opened, remote, false);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->kind, BodyResult::Kind::unavailable);
    EXPECT_EQ(shown->reason, BodyUnavailable::failed);
  }
  set_fetch_queue(*w, {prefetched});
  EXPECT_FALSE(eventually([&] { return demo.provider->calls_of("bodies") > calls; }, 1000ms));
  EXPECT_EQ(observer->told(), 1u);
  EXPECT_EQ(body_queued(*w, prefetched), BodyQueued::fetching);

  // The user's retry: the queued body comes, and the state is gone.
  lib::sync_now(*engine_, AppEvent::userRefresh);
  ASSERT_TRUE(eventually([&] { return observer->told() == 2; }));
  EXPECT_EQ(observer->ready, std::vector<std::int64_t>{prefetched});
  EXPECT_EQ(count(fmt::format("SELECT body_state FROM message WHERE id = {}", prefetched)), 2);
  EXPECT_EQ(current_issue(*w), std::nullopt);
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

// Inline images of freshly stored bodies: one demo message lists parts with a few bytes each.
class InlineImageTest : public BodyFetchTest {
 protected:
  struct Part {
    const char* name;
    std::uint64_t size;
    std::optional<std::string> content_id;
    bool is_inline;
  };

  // Starts a demo account where a recent message (one the first sync lists) carries the parts;
  // the message's id once synced.
  std::int64_t start_with_parts(std::uint64_t seed, const std::vector<Part>& parts) {
    auto mailbox = fake::seeded_mailbox(seed, 60, clock_);
    {
      auto locked = mailbox->lock();
      const auto& all = locked.state.messages();
      auto recent = std::find_if(all.begin(), all.end(), [](const auto& entry) {
        return !entry.second.header.draft && entry.second.header.date >= kNow - 30 * 86'400'000LL;
      });
      if (recent == all.end()) return 0;
      auto copy = recent->second;
      remote_ = copy.header.remote_id;
      copy.header.has_attachments = true;
      for (const auto& p : parts) {
        RemoteAttachment part{p.name, std::string(p.name) + ".png", "image/png", p.size, p.content_id, p.is_inline};
        copy.attachments.push_back(fake::DemoAttachment{part, {'p', 'n', 'g', static_cast<std::uint8_t>(p.name[0])}});
      }
      locked.state.store(std::move(copy));
    }
    demo_ = start_mailbox(mailbox, fmt::format("inline-{}@{}", seed, kDemoMailDomain));
    wait_first_sync(demo_.account);
    observer_ = std::make_shared<BodyRecorder>();
    lib::set_body_observer(*engine_, observer_);
    return count(fmt::format("SELECT id FROM message WHERE remote_id = '{}'", remote_));
  }

  // Asks the fetcher for the message's body and waits until it is told.
  void fetch_body(std::int64_t id) {
    const auto before = observer_->told();
    set_fetch_queue(*worker(demo_.account), {id});
    ASSERT_TRUE(eventually([&] { return observer_->told() == before + 1; }));
    ASSERT_TRUE(eventually([&] { return body_queued(*worker(demo_.account), id) == BodyQueued::not_queued; }));
  }

  std::vector<std::string> stored_parts() {
    return texts("SELECT remote_id FROM attachment WHERE sha256 IS NOT NULL ORDER BY remote_id");
  }
  std::int64_t part_id(const std::string& name) {
    return count(fmt::format("SELECT id FROM attachment WHERE remote_id = '{}'", name));
  }

  std::string remote_;
  Demo demo_;
  std::shared_ptr<BodyRecorder> observer_;
};

TEST_F(InlineImageTest, OnlySmallUnstoredInlinePartsWithAContentIdAreDownloadedAtTheFetchersClass) {
  const auto id = start_with_parts(41, {{"max", kBackgroundAttachmentLimit, "max@x", true},
                                        {"big", kBackgroundAttachmentLimit + 1, "big@x", true},
                                        {"nocid", 10, std::nullopt, true},
                                        {"emptycid", 10, "", true},
                                        {"plain", 10, "plain@x", false}});
  ASSERT_GT(id, 0);
  fetch_body(id);
  EXPECT_EQ(observer_->ready, std::vector<std::int64_t>{id});
  EXPECT_EQ(count("SELECT count(*) FROM attachment"), 5);
  EXPECT_EQ(stored_parts(), std::vector<std::string>{"max"});
  EXPECT_EQ(demo_.provider->attachment_classes(), std::vector<RequestClass>{2});
  const auto max = part_id("max");
  EXPECT_EQ(observer_->parts, (std::vector<std::pair<std::int64_t, AttachmentState::Kind>>{
                                  {max, AttachmentState::Kind::downloading}, {max, AttachmentState::Kind::local}}));
  // The body fetched again keeps the stored part and asks for nothing more.
  fetch_body(id);
  EXPECT_EQ(stored_parts(), std::vector<std::string>{"max"});
  EXPECT_EQ(demo_.provider->calls_of("attachment"), 1u);
  EXPECT_TRUE(log_->reports().empty());
}

TEST_F(InlineImageTest, APartGoneForGoodIsSkippedFromThenOnAndAnotherFailureLeavesTheRestForLater) {
  const auto id = start_with_parts(42, {{"a-gone", 100, "a@x", true},
                                        {"b-offline", 100, "b@x", true},
                                        {"c-after", 100, "c@x", true}});
  ASSERT_GT(id, 0);
  demo_.mailbox->script_error("attachment", ProviderError::not_found());
  demo_.mailbox->script_error("attachment", ProviderError::offline());
  fetch_body(id);
  // The body is stored and ready whatever its images did.
  EXPECT_EQ(observer_->ready, std::vector<std::int64_t>{id});
  EXPECT_TRUE(observer_->failed.empty());
  EXPECT_EQ(count(fmt::format("SELECT body_state FROM message WHERE id = {}", id)), 2);
  EXPECT_EQ(demo_.provider->calls_of("attachment"), 2u);  // the third waits for a later fetch
  EXPECT_TRUE(stored_parts().empty());
  auto w = worker(demo_.account);
  EXPECT_EQ(copy_or_empty_set(w->missing_lock, w->failed_attachments), std::set<std::int64_t>{part_id("a-gone")});
  ASSERT_EQ(log_->reports().size(), 2u);
  EXPECT_EQ(log_->reports()[0].area, ErrorArea::attachment);
  EXPECT_EQ(log_->reports()[1].area, ErrorArea::attachment);
  EXPECT_FALSE(current_issue(*w));
  for (const auto& [part, kind] : observer_->parts) EXPECT_NE(kind, AttachmentState::Kind::failed);
  // The next fetch of the body skips the part that is gone and downloads the others.
  fetch_body(id);
  EXPECT_EQ(stored_parts(), (std::vector<std::string>{"b-offline", "c-after"}));
  EXPECT_EQ(demo_.provider->calls_of("attachment"), 4u);
  EXPECT_EQ(log_->reports().size(), 2u);
}

}  // namespace
}  // namespace velmorant::engine::testing
