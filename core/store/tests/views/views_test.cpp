#include "velmorant/store/views/views.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "velmorant/store/foundation/store.hpp"

namespace velmorant {
namespace {

// A live view that records every change it is asked to refresh with. It can be made to hold the
// view thread inside a refresh until the test lets it go.
class RecordingView : public LiveView {
 public:
  void refresh(const ChangeSummary& changes) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      seen_.push_back(changes);
      if (entered_) {
        entered_->set_value();
        entered_.reset();
      }
    }
    if (gate_) gate_->wait();
  }
  std::vector<ChangeSummary> seen() {
    std::lock_guard<std::mutex> guard(lock_);
    return seen_;
  }
  // The next refresh signals `entered` and then waits for `release()`.
  std::future<void> hold_next() {
    std::lock_guard<std::mutex> guard(lock_);
    gate_ = std::make_unique<std::latch>(1);
    entered_.emplace();
    return entered_->get_future();
  }
  void release() { gate_->count_down(); }

 private:
  std::mutex lock_;
  std::vector<ChangeSummary> seen_;
  std::unique_ptr<std::latch> gate_;
  std::optional<std::promise<void>> entered_;
};

ChangeSummary change(std::int64_t thread, bool background) {
  ChangeSummary c;
  c.threads.insert(thread);
  c.background = background;
  return c;
}

std::uint64_t processed(const ViewHub& hub) {
  std::lock_guard<std::mutex> guard(hub.progress->lock.raw());
  return hub.progress->processed;
}

class ViewHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hub = std::make_shared<ViewHub>();
    view = std::make_shared<RecordingView>();
    views::register_view(*hub, view);
  }
  void TearDown() override {
    views::close_hub(*hub);
  }
  void start(std::uint64_t debounce_ms) {
    hub->debounce_ms = debounce_ms;
    ASSERT_TRUE(views::start_view_thread(hub).has_value());
  }

  std::shared_ptr<ViewHub> hub;
  std::shared_ptr<RecordingView> view;
};

TEST_F(ViewHubTest, InteractiveChangesRaiseTheAwaitedGenerationAndBackgroundOnesDoNot) {
  // Before the thread runs there is no sender: nothing is numbered, nobody waits.
  views::publish(*hub, change(1, false));
  EXPECT_EQ(hub->sent.load(), 0u);
  EXPECT_EQ(hub->urgent.load(), 0u);
  views::wait_for_generation(*hub, hub->urgent.load());

  start(60000);
  views::publish(*hub, change(1, false));
  views::publish(*hub, change(2, true));
  EXPECT_EQ(hub->sent.load(), 2u);
  EXPECT_EQ(hub->urgent.load(), 1u);
  // Waiting for the newest interactive change does not wait out the background window.
  views::wait_for_generation(*hub, hub->urgent.load());
  EXPECT_GE(processed(*hub), 1u);
  views::publish(*hub, change(3, false));
  EXPECT_EQ(hub->urgent.load(), 3u);
  views::wait_for_generation(*hub, hub->urgent.load());
  EXPECT_EQ(processed(*hub), 3u);
}

TEST_F(ViewHubTest, BackgroundChangesAreGatheredUntilAnInteractiveOneArrives) {
  start(60000);
  views::publish(*hub, change(1, true));
  views::publish(*hub, change(2, true));
  ChangeSummary last = change(3, false);
  last.outbox = true;
  views::publish(*hub, last);
  views::wait_for_generation(*hub, 3);
  auto seen = view->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].threads, (std::set<std::int64_t>{1, 2, 3}));
  EXPECT_TRUE(seen[0].outbox);
  EXPECT_FALSE(seen[0].background);
  EXPECT_EQ(processed(*hub), 3u);
}

TEST_F(ViewHubTest, BackgroundWindowEndsOnItsOwn) {
  start(20);
  views::publish(*hub, change(1, true));
  views::publish(*hub, change(2, true));
  views::wait_for_generation(*hub, 2);
  std::set<std::int64_t> threads;
  for (const auto& c : view->seen()) {
    EXPECT_TRUE(c.background);
    threads.insert(c.threads.begin(), c.threads.end());
  }
  EXPECT_EQ(threads, (std::set<std::int64_t>{1, 2}));
}

TEST_F(ViewHubTest, InteractiveChangeIsHandledAloneEvenWithOthersQueued) {
  start(60000);
  auto entered = view->hold_next();
  views::publish(*hub, change(1, false));
  entered.wait();
  views::publish(*hub, change(2, false));
  views::publish(*hub, change(3, false));
  view->release();
  views::wait_for_generation(*hub, 3);
  auto seen = view->seen();
  ASSERT_EQ(seen.size(), 3u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].threads, (std::set<std::int64_t>{static_cast<std::int64_t>(i + 1)}));
  }
}

TEST_F(ViewHubTest, DroppedViewLeavesTheRegistryAndIsNeverRefreshedAgain) {
  auto other = std::make_shared<RecordingView>();
  views::register_view(*hub, other);
  start(60000);
  std::weak_ptr<RecordingView> gone = view;
  view.reset();
  EXPECT_TRUE(gone.expired());
  views::publish(*hub, change(1, false));
  views::wait_for_generation(*hub, 1);
  EXPECT_EQ(other->seen().size(), 1u);
  std::lock_guard<std::mutex> guard(hub->registry.lock.raw());
  EXPECT_EQ(hub->registry.views.size(), 1u);
}

TEST_F(ViewHubTest, ClosingHandlesWhatIsQueuedThenEndsTheThread) {
  start(60000);
  auto entered = view->hold_next();
  views::publish(*hub, change(1, false));
  entered.wait();
  views::publish(*hub, change(2, true));
  views::publish(*hub, change(3, false));
  std::thread closer([&] { views::close_hub(*hub); });
  // The sender is gone once closing began: later changes are not numbered.
  for (;;) {
    std::lock_guard<std::mutex> guard(hub->sender.lock.raw());
    if (!hub->sender.sender) break;
  }
  views::publish(*hub, change(4, false));
  EXPECT_EQ(hub->sent.load(), 3u);
  view->release();
  closer.join();
  EXPECT_EQ(processed(*hub), 3u);
  EXPECT_TRUE(hub->progress->stopped);
  // Nobody waits for a thread that has ended.
  views::wait_for_generation(*hub, 1000);
}

// Tasks go before queued changes, do not count as handled changes, and those still queued when
// the hub closes run before the thread ends; without a view thread a task is refused.
TEST_F(ViewHubTest, TasksRunBeforeQueuedChangesAndStillRunWhenTheHubCloses) {
  EXPECT_FALSE(views::run_on_view_thread(*hub, [] {}));
  start(60000);
  std::mutex lock;
  std::vector<std::string> order;
  auto note = [&](std::string what) {
    std::lock_guard<std::mutex> guard(lock);
    order.push_back(std::move(what));
  };
  auto entered = view->hold_next();
  views::publish(*hub, change(1, false));
  entered.wait();
  views::publish(*hub, change(2, false));
  ASSERT_TRUE(views::run_on_view_thread(*hub, [&] { note("task " + std::to_string(view->seen().size())); }));
  ASSERT_TRUE(views::run_on_view_thread(*hub, [&] { throw std::runtime_error("a failing task"); }));
  ASSERT_TRUE(views::run_on_view_thread(*hub, [&] { note("after a failing task"); }));
  view->release();
  views::wait_for_generation(*hub, 2);
  std::vector<std::string> expected = {"task 1", "after a failing task"};
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(order, expected);
  }
  EXPECT_EQ(view->seen().size(), 2u);
  EXPECT_EQ(processed(*hub), 2u);

  entered = view->hold_next();
  views::publish(*hub, change(3, false));
  entered.wait();
  ASSERT_TRUE(views::run_on_view_thread(*hub, [&] { note("queued at closing"); }));
  std::thread closer([&] { views::close_hub(*hub); });
  view->release();
  closer.join();
  expected.push_back("queued at closing");
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(order, expected);
}

TEST_F(ViewHubTest, ThrowingViewDoesNotStopTheOthers) {
  class Throwing : public LiveView {
   public:
    void refresh(const ChangeSummary&) override { throw std::runtime_error("broken view"); }
  };
  auto bad = std::make_shared<Throwing>();
  views::register_view(*hub, bad);
  auto after = std::make_shared<RecordingView>();
  views::register_view(*hub, after);
  start(60000);
  views::publish(*hub, change(1, false));
  views::publish(*hub, change(2, false));
  views::wait_for_generation(*hub, 2);
  EXPECT_EQ(view->seen().size(), 2u);
  EXPECT_EQ(after->seen().size(), 2u);
}

TEST(ViewChannel, MovingASenderOntoAnotherClosesTheOldChannel) {
  views::Channel first = views::make_channel();
  views::Channel second = views::make_channel();
  first.sender = std::move(second.sender);
  // The first channel's own sender is gone: its receiver ends instead of waiting.
  EXPECT_FALSE(first.receiver.recv().has_value());
  EXPECT_FALSE(second.sender.send(views::NumberedChange{1, {}}));
  ASSERT_TRUE(first.sender.send(views::NumberedChange{7, {}}));
  auto got = second.receiver.try_recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->sequence, 7U);
  views::ViewSender& alias = first.sender;
  first.sender = std::move(alias);
  EXPECT_TRUE(first.sender.send(views::NumberedChange{8, {}}));
  EXPECT_EQ(second.receiver.try_recv()->sequence, 8U);
}

TEST(CommitNotifier, WakesListenersOutsideTheirLocksAndNumbersTheChange) {
  auto sync = std::make_shared<WakeSlot<SyncWake>>();
  auto ai = std::make_shared<WakeSlot<AiWake>>();
  auto hub = std::make_shared<ViewHub>();
  ASSERT_TRUE(views::start_view_thread(hub).has_value());
  std::vector<ChangeSummary> synced;
  int ai_wakes = 0;
  sync->callback = std::make_shared<const SyncWake>([&](const ChangeSummary& c) {
    // The slot's lock is free while the callback runs.
    std::unique_lock<std::mutex> probe(sync->lock.raw(), std::try_to_lock);
    EXPECT_TRUE(probe.owns_lock());
    synced.push_back(c);
  });
  ai->callback = std::make_shared<const AiWake>([&] { ++ai_wakes; });
  CommitNotifier notify = store::make_commit_notifier(sync, ai, hub);

  ChangeSummary plain = change(5, false);
  notify(plain);
  ChangeSummary with_ai = change(6, true);
  with_ai.ai_work = true;
  notify(with_ai);
  ASSERT_EQ(synced.size(), 2u);
  EXPECT_EQ(synced[0], plain);
  EXPECT_EQ(ai_wakes, 1);
  EXPECT_EQ(hub->sent.load(), 2u);
  EXPECT_EQ(hub->urgent.load(), 1u);

  // A poisoned slot is skipped; the change still reaches the views.
  sync->lock.poison();
  notify(change(7, false));
  EXPECT_EQ(synced.size(), 2u);
  EXPECT_EQ(hub->sent.load(), 3u);

  // Once the view side is closed, changes are dropped without harm.
  views::close_hub(*hub);
  notify(change(8, false));
  EXPECT_EQ(hub->sent.load(), 3u);
}

}  // namespace
}  // namespace velmorant
