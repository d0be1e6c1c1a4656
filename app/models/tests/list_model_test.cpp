// The list model over a test double of its view and a main queue driven by hand: the page cache,
// changes from the view thread, the first page's retries, and the cursor helpers of a change.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "velmorant/models/list_model.hpp"

namespace velmorant::models {
namespace {

using bindings::CoreError;
using bindings::Failure;
using bindings::Page;
using bindings::RowSummary;
using bindings::ThreadIds;
using bindings::ViewChange;
using bindings::ViewSpec;

// The main queue as a list of tasks the test runs on its own thread.
class ManualQueue final : public MainQueue {
 public:
  void post(std::function<void()> task) override {
    // Changes are posted from several threads in one test, so the lists of tasks are filled under
    // the lock.
    std::lock_guard hold(lock_);
    now_.push_back(std::move(task));
  }
  void postAfter(std::chrono::milliseconds delay, std::function<void()> task) override {
    std::lock_guard hold(lock_);
    // Nothing waits here: the delay is only recorded, for the tests that check the retry times,
    // and the task is held until runDelayed.
    delays.push_back(delay);
    later_.push_back(std::move(task));
  }
  bool isMainThread() const override { return std::this_thread::get_id() == main_; }

  // Runs the tasks posted so far (not those they post).
  void runPosted() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard hold(lock_);
      // Takes the tasks out and releases the lock before running them. A task that posts again
      // would otherwise lock a mutex its own thread already holds, and would grow the vector being
      // walked.
      tasks.swap(now_);
    }
    for (auto& task : tasks) task();
  }
  // Runs the delayed tasks posted so far, as if their time had come.
  void runDelayed() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard hold(lock_);
      // A task that posts another delayed one puts it in the emptied list, so one call runs one
      // round. A chain of retries therefore needs one call for each step.
      tasks.swap(later_);
    }
    for (auto& task : tasks) task();
  }
  std::vector<std::chrono::milliseconds> delays;

 private:
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex lock_;
  std::vector<std::function<void()>> now_;
  std::vector<std::function<void()>> later_;
};

// A list of `total` rows whose thread ids are 1000 + index, at a generation the test sets; pages
// can be made to fail or to come back at another generation.
class FakeView final : public bindings::MailViewProtocol {
 public:
  std::uint32_t count() const override { return total; }
  std::expected<Page, Failure<CoreError>> page(std::uint32_t start, std::uint32_t len) const override {
    std::lock_guard hold(lock);
    // Recorded before any failure is returned, so fetches() counts failed reads too.
    starts.push_back(start);
    lengths.push_back(len);
    if (failPages) return std::unexpected(Failure<CoreError>(CoreError{CoreError::NotFound{}}));
    Page page{generation, start, total, {}};
    // Keyed by page number, start / 100, which matches the model's pages of 100 rows: a read from
    // 200 looks up key 2.
    if (auto other = otherGeneration.find(start / 100); other != otherGeneration.end()) page.generation = other->second;
    // Stops at the end of the list: with 250 rows, a read of 100 from 200 gives 50. A length of 0
    // gives no rows but still the generation and the total.
    for (std::uint32_t i = start; i < total && i < start + len; ++i) {
      RowSummary row;
      row.threadId = threadOf(i);
      page.rows.push_back(std::move(row));
    }
    return page;
  }
  std::expected<bindings::Positions, Failure<CoreError>> positions(const std::vector<std::int64_t>&) const override {
    return std::unexpected(Failure<CoreError>(CoreError{CoreError::NotFound{}}));
  }
  void setObserver(const std::shared_ptr<bindings::ViewObserver>& set) const override {
    std::lock_guard hold(lock);
    observer = set;
    // Notes whether an observer was set (true) or cleared (false), so that a test can check the
    // order of both.
    observerSets.push_back(set != nullptr);
  }
  ViewSpec spec() const override { return ViewSpec{ViewSpec::Inbox{7}}; }
  std::expected<ThreadIds, Failure<CoreError>> threadIds() const override {
    // Answers at the view's current generation, which may be ahead of the model's. It is not
    // recorded, so it does not show in fetches().
    ThreadIds ids{generation, {}};
    for (std::uint32_t i = 0; i < total; ++i) ids.ids.push_back(threadOf(i));
    return ids;
  }
  std::int64_t threadOf(std::uint32_t index) const {
    // A thread id set by a test wins over the usual 1000 + index.
    auto moved = threadAt.find(index);
    return moved != threadAt.end() ? moved->second : 1000 + static_cast<std::int64_t>(index);
  }
  std::size_t fetches() const {
    std::lock_guard hold(lock);
    return starts.size();
  }

  // Guards the recorded calls and the observer. The total, the generation and the failure settings
  // are also read without it, by count() and threadIds() among others, so the tests set them from
  // their own thread. It is mutable, like the records, because the view's methods are const.
  mutable std::mutex lock;
  std::uint32_t total = 0;
  std::uint64_t generation = 1;
  bool failPages = false;
  std::map<std::uint32_t, std::uint64_t> otherGeneration;  // page number → generation it answers
  std::map<std::uint32_t, std::int64_t> threadAt;          // rows whose thread id is set
  mutable std::vector<std::uint32_t> starts;
  mutable std::vector<std::uint32_t> lengths;
  mutable std::shared_ptr<bindings::ViewObserver> observer;
  mutable std::vector<bool> observerSets;
};

ViewChange change(std::uint64_t generation, std::uint32_t total, std::vector<std::uint32_t> removed = {},
                  std::vector<std::uint32_t> inserted = {}) {
  // Never a reset, and row 1 is always given as updated. Tests that need other values build the
  // ViewChange themselves.
  return ViewChange{generation, total, false, std::move(removed), std::move(inserted), {1}};
}

class ListModelTest : public ::testing::Test {
 protected:
  // The view is set up before the model is created, because creation already reads from it. A
  // second call in the same test changes the same view under the earlier model.
  std::shared_ptr<ListModel> make(std::uint32_t total, std::uint64_t generation = 1) {
    view_->total = total;
    view_->generation = generation;
    auto model = ListModel::create(view_, queue_);
    // Captures the fixture, so a model made here must not deliver changes after the test has
    // ended.
    model->onChange = [this](const ViewChange& c) { delivered_.push_back(c); };
    return model;
  }
  std::shared_ptr<FakeView> view_ = std::make_shared<FakeView>();
  std::shared_ptr<ManualQueue> queue_ = std::make_shared<ManualQueue>();
  std::vector<ViewChange> delivered_;
};

TEST_F(ListModelTest, CreationReadsTheSpecInstallsTheBridgeAndReadsTheFirstPage) {
  auto model = make(250, 4);
  EXPECT_EQ(model->spec(), ViewSpec{ViewSpec::Inbox{7}});
  EXPECT_EQ(view_->observer, model->bridge());
  EXPECT_EQ(model->count(), 250);
  EXPECT_EQ(model->generation(), 4u);
  EXPECT_EQ(view_->starts, std::vector<std::uint32_t>{0});
  EXPECT_EQ(model->row(99)->threadId, 1099);
  EXPECT_EQ(view_->fetches(), 1u) << "row 99 is in page 0";
  // Row 249 lies in page 2, so the read starts at 200, not at 249.
  EXPECT_EQ(model->row(249)->threadId, 1249);
  EXPECT_EQ(view_->starts.back(), 200u);
  EXPECT_TRUE(delivered_.empty()) << "creation delivers no change";
}

// A list not shown yet (an inbox split behind the one the window opens on) reads no row at its
// creation, only its length and generation, which its count shows; its first page comes when a row
// is first asked for, as any other page.
TEST_F(ListModelTest, AModelWhoseFirstPageWaitsReadsNoRowUntilOneIsAskedFor) {
  view_->total = 250;
  view_->generation = 4;
  auto model = ListModel::create(view_, queue_, ListModel::FirstPage::whenAsked);
  EXPECT_EQ(model->count(), 250);
  EXPECT_EQ(model->generation(), 4u);
  // A single read of length 0 brings the generation and total without any row.
  EXPECT_EQ(view_->lengths, std::vector<std::uint32_t>{0});
  EXPECT_EQ(model->cachedPages(), 0u);

  EXPECT_EQ(model->row(5)->threadId, 1005);
  // Both reads start at 0: the empty one at creation, then the full page of 100 that row 5 asked
  // for.
  EXPECT_EQ(view_->starts, (std::vector<std::uint32_t>{0, 0}));
  EXPECT_EQ(view_->lengths, (std::vector<std::uint32_t>{0, 100}));
  EXPECT_EQ(model->row(99)->threadId, 1099);
  EXPECT_EQ(view_->fetches(), 2u) << "row 99 is in page 0";
  EXPECT_FALSE(model->takeMissedRows());
}

TEST_F(ListModelTest, RowsOutsideTheListOrOfAnotherGenerationAreMissing) {
  auto model = make(300);
  EXPECT_FALSE(model->row(300).has_value());
  EXPECT_FALSE(model->row(-1).has_value());
  EXPECT_FALSE(model->takeMissedRows()) << "an index outside the list is not a missed row";

  // Page 2 now answers at generation 9 while the model is still at 1. Its rows may belong to a
  // different order, so they must not be mixed with the cached ones.
  view_->otherGeneration[2] = 9;
  EXPECT_FALSE(model->row(250).has_value());
  const auto fetched = view_->fetches();
  EXPECT_FALSE(model->row(260).has_value());
  EXPECT_EQ(view_->fetches(), fetched) << "a page ahead of the model is not asked for again";
  // Asking also clears the mark, so the second call is false until another row is missed.
  EXPECT_TRUE(model->takeMissedRows());
  EXPECT_FALSE(model->takeMissedRows());

  // The next applied change lets the page be fetched again.
  view_->otherGeneration.clear();
  // View and change move to 2 together. The model accepts a page only at its own generation, so a
  // view left at 1 would keep the row missing.
  view_->generation = 2;
  view_->observer->changed(change(2, 300));
  model->applyPendingChanges();
  EXPECT_EQ(model->row(260)->threadId, 1260);
}

TEST_F(ListModelTest, TheCacheKeepsTwelvePagesInTheOrderTheyWereStored) {
  auto model = make(2000);
  // Creation stored page 0, and these reads add pages 1 to 11, which fills the cache to its limit
  // of twelve.
  for (std::int64_t page = 1; page <= 11; ++page) ASSERT_TRUE(model->row(page * 100).has_value());
  EXPECT_EQ(model->cachedPages(), 12u);
  // Reading page 0 again does not reorder it; storing page 12 evicts page 0, stored first.
  ASSERT_TRUE(model->row(5).has_value());
  // The cache now holds 1 to 12. Had reading row 5 just before counted as fresh use, page 1 would
  // have gone instead of page 0.
  ASSERT_TRUE(model->row(1200).has_value());
  EXPECT_EQ(model->cachedPages(), 12u);
  auto fetched = view_->fetches();
  ASSERT_TRUE(model->row(5).has_value());
  EXPECT_EQ(view_->fetches(), fetched + 1) << "page 0 was evicted";
  // Storing page 0 again pushed out page 1, the oldest stored; page 3 is still there.
  fetched = view_->fetches();
  ASSERT_TRUE(model->row(300).has_value());
  EXPECT_EQ(view_->fetches(), fetched) << "page 3 still cached";
  ASSERT_TRUE(model->row(100).has_value());
  EXPECT_EQ(view_->fetches(), fetched + 1) << "page 1 was evicted";
}

TEST_F(ListModelTest, OnlyNewerChangesAreAppliedAndTheFirstIsAReset) {
  // The failed first read leaves the model without a generation, so whatever change comes first
  // has nothing to build on.
  view_->failPages = true;
  auto model = make(0);
  EXPECT_EQ(model->generation(), std::nullopt);
  view_->failPages = false;
  view_->total = 40;
  view_->generation = 3;
  view_->observer->changed(change(3, 40, {4}, {2}));
  queue_->runPosted();
  ASSERT_EQ(delivered_.size(), 1u);
  // The removed, inserted and updated rows of the change are gone: they describe a step from a
  // list the model never had.
  EXPECT_EQ(delivered_[0], (ViewChange{3, 40, true, {}, {}, {}})) << "the first change is delivered as a reset";
  EXPECT_EQ(model->count(), 40);

  // Puts a page in the cache, so that dropping it below can be seen.
  ASSERT_TRUE(model->row(1).has_value());
  // From generation 3, 5 is applied, 4 and 3 are then too old, and 6 is applied: two more
  // deliveries, three in all. The step from 3 to 5 misses generation 4, so the cached rows can't
  // be carried over.
  for (const std::uint64_t generation : {5u, 4u, 3u, 6u}) view_->observer->changed(change(generation, 41));
  model->applyPendingChanges();
  ASSERT_EQ(delivered_.size(), 3u);
  EXPECT_EQ(delivered_[1].generation, 5u);
  EXPECT_EQ(delivered_[2].generation, 6u);
  EXPECT_FALSE(delivered_[2].reset) << "later changes are passed on as they came";
  EXPECT_EQ(model->generation(), 6u);
  EXPECT_EQ(model->cachedPages(), 0u) << "a change that skips a generation drops the cache";
  queue_->runPosted();
  EXPECT_EQ(delivered_.size(), 3u) << "the queued tasks found the queue drained";
}

TEST_F(ListModelTest, AChangeThatFollowsTheModelKeepsTheCachedRowsItLeftInPlace) {
  // Pages 0-2 of 300 rows cached (thread 1000 + index); each case applies one change to them.
  struct Case {
    const char* name;
    ViewChange change;                                        // at generation 2 unless said
    // Thread ids tell where a row came from: 1006 at index 5 is the row that used to be at 6.
    std::vector<std::pair<std::int64_t, std::int64_t>> rows;  // index → thread, read without a fetch
    std::size_t cached;
  };
  // Removed rows are old positions, inserted ones new positions. Removing 0, 150 and 151 moves old
  // row 152 up by three to 149, and rows cross page borders without a read. An inserted or updated
  // row is not known yet, so its page is dropped and two of three remain. Moving 250 to 0 drops
  // page 0 only: old row 149 becomes 150, while 251 goes up one and down one and stays.
  const Case cases[] = {
      {"a row removed", ViewChange{2, 299, false, {5}, {}, {}}, {{4, 1004}, {5, 1006}, {99, 1100}, {199, 1200}, {298, 1299}}, 3},
      {"rows removed on two pages", ViewChange{2, 297, false, {0, 150, 151}, {}, {}}, {{0, 1001}, {148, 1149}, {149, 1152}, {296, 1299}}, 3},
      {"a row inserted", ViewChange{2, 301, false, {}, {150}, {}}, {{99, 1099}, {200, 1199}, {299, 1298}}, 2},
      {"a row moved up", ViewChange{2, 300, false, {250}, {0}, {}}, {{150, 1149}, {251, 1251}}, 2},
      {"a row updated", ViewChange{2, 300, false, {}, {}, {250}}, {{0, 1000}, {199, 1199}}, 2},
      {"a generation skipped", ViewChange{3, 300, false, {5}, {}, {}}, {}, 0},
      {"a reset", ViewChange{2, 300, true, {}, {}, {}}, {}, 0},
  };
  for (const Case& c : cases) {
    // A new view for each case starts again at generation 1 with no recorded reads.
    view_ = std::make_shared<FakeView>();
    auto model = make(300);
    // Page 0 is there since creation; the other two reads add pages 1 and 2.
    for (const std::int64_t index : {0, 100, 200}) ASSERT_TRUE(model->row(index).has_value());
    view_->generation = c.change.generation;
    view_->observer->changed(c.change);
    model->applyPendingChanges();
    EXPECT_EQ(model->count(), c.change.total) << c.name;
    EXPECT_EQ(model->cachedPages(), c.cached) << c.name;
    // Counted before the rows are read. A row fetched again would also show the wrong thread,
    // since the view does not shift its ids.
    const auto fetched = view_->fetches();
    for (const auto& [index, thread] : c.rows) {
      const auto row = model->row(index);
      ASSERT_TRUE(row.has_value()) << c.name << ", row " << index;
      EXPECT_EQ(row->threadId, thread) << c.name << ", row " << index;
    }
    EXPECT_EQ(view_->fetches(), fetched) << c.name << ": the rows came from the cache";
  }
}

TEST_F(ListModelTest, AFailedFirstPageIsRetriedSixTimesWithDoublingDelays) {
  view_->failPages = true;
  auto model = make(120);
  // The view has 120 rows, but the model learns its length from a successful read and shows an
  // empty list until then.
  EXPECT_EQ(model->count(), 0);
  EXPECT_FALSE(model->row(0).has_value());
  EXPECT_EQ(view_->fetches(), 1u) << "no fetch for a row of an empty model";
  // Eight rounds are more than the six retries allowed, so the last two find nothing to run. With
  // the read at creation that makes seven reads.
  for (int retry = 0; retry < 8; ++retry) queue_->runDelayed();
  using std::chrono::milliseconds;
  EXPECT_EQ(queue_->delays, (std::vector<milliseconds>{milliseconds(250), milliseconds(500), milliseconds(1000),
                                                       milliseconds(2000), milliseconds(4000), milliseconds(8000)}));
  EXPECT_EQ(view_->fetches(), 7u);
  EXPECT_EQ(model->generation(), std::nullopt);
}

TEST_F(ListModelTest, ASuccessfulRetryAppliesAResetAndStoresTheFirstPage) {
  view_->failPages = true;
  auto model = make(120, 8);
  // Changed after creation, so only the first read fails and the retry succeeds.
  view_->failPages = false;
  queue_->runDelayed();
  ASSERT_EQ(delivered_.size(), 1u);
  // The rows appear after the model was already shown as empty, so they are announced as a reset,
  // at the view's generation 8.
  EXPECT_EQ(delivered_[0], (ViewChange{8, 120, true, {}, {}, {}}));
  const auto fetched = view_->fetches();
  EXPECT_EQ(model->row(3)->threadId, 1003);
  EXPECT_EQ(view_->fetches(), fetched) << "page 0 was stored by the retry";
  // Only the first delay was asked for: success ends the retries.
  EXPECT_TRUE(queue_->delays.size() == 1u);
}

TEST_F(ListModelTest, IndexOfThreadLooksWithinAHundredRowsEitherSide) {
  auto model = make(1000);
  struct Case {
    std::int64_t near;
    std::uint32_t placedAt;
    std::optional<std::int64_t> found;
  };
  // From 0 the search reaches row 100 but not 101; from 950 it reaches down to 850 but not 849.
  // 5000 is past the end, where the last row, 999, is still found but 998 is not.
  const Case cases[] = {
      {0, 100, 100},  {0, 101, std::nullopt}, {950, 850, 850}, {950, 849, std::nullopt},
      {950, 999, 999}, {5000, 999, 999},      {5000, 998, std::nullopt},
  };
  for (const Case& c : cases) {
    // The rows moved are not told as removed and inserted: the change asks for the whole list.
    view_->threadAt = {{c.placedAt, 77}};
    // The change must be newer than the model's generation, or it would be ignored and the old
    // cached rows searched.
    view_->generation += 1;
    view_->observer->changed(ViewChange{view_->generation, 1000, true, {}, {}, {}});
    model->applyPendingChanges();
    EXPECT_EQ(model->indexOfThread(77, c.near), c.found) << "near " << c.near << ", at " << c.placedAt;
  }
  // Both rows are five away from 25, so distance can't decide.
  view_->threadAt = {{30, 77}, {20, 77}};
  view_->observer->changed(ViewChange{++view_->generation, 1000, true, {}, {}, {}});
  model->applyPendingChanges();
  EXPECT_EQ(model->indexOfThread(77, 25), 20) << "the lower of two";
  // An empty list has no row to look at, whatever the starting index.
  EXPECT_EQ(make(0)->indexOfThread(1000, 0), std::nullopt);
}

TEST_F(ListModelTest, ThreadIdsAreThoseOfTheModelsGeneration) {
  auto model = make(5);
  EXPECT_EQ(model->threadIds(), (std::vector<std::int64_t>{1000, 1001, 1002, 1003, 1004}));
  view_->generation = 2;
  view_->observer->changed(change(2, 5));
  // The view already answers at 2 while the model is at 1. Ids of another generation would not
  // match the rows shown, so none are given.
  EXPECT_EQ(model->threadIds(), std::nullopt) << "a newer change is queued, not applied";
  model->applyPendingChanges();
  EXPECT_TRUE(model->threadIds().has_value());
}

TEST_F(ListModelTest, ADetachedModelAppliesNothingMore) {
  auto model = make(10);
  // Kept here because detaching clears the view's observer; through this pointer a late change can
  // still arrive.
  auto bridge = model->bridge();
  model->detach();
  EXPECT_EQ(view_->observerSets, (std::vector<bool>{true, false}));
  bridge->changed(change(2, 10));
  queue_->runPosted();
  EXPECT_TRUE(delivered_.empty());
  EXPECT_EQ(model->generation(), 1u);
  EXPECT_TRUE(model->row(3).has_value()) << "it still serves rows";
}

TEST_F(ListModelTest, ChangesFromSeveralCoreThreadsAreAllQueuedAndAppliedInOrderOnTheMainThread) {
  auto model = make(100);
  auto bridge = model->bridge();
  constexpr int kThreads = 4;
  constexpr int kChanges = 200;
  // The model is at generation 1, so the first change must be 2. Four threads with 200 changes
  // each use up 2 to 801.
  std::atomic<std::uint64_t> next{2};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // Taking a number and delivering it are two steps, so another thread can get in between and
      // a higher generation can arrive first.
      for (int i = 0; i < kChanges; ++i) bridge->changed(change(next.fetch_add(1), 100));
    });
  }
  // The main thread applies while they post.
  for (int i = 0; i < 50; ++i) {
    queue_->runPosted();
    (void)model->row(i);
  }
  // The threads use the bridge and the counter by reference, so they must end before these leave
  // scope. After that no change can arrive, and the two calls below apply what is left.
  for (auto& thread : threads) thread.join();
  queue_->runPosted();
  model->applyPendingChanges();
  // 801 is newer than every other change, so it is applied whenever it arrives.
  EXPECT_EQ(model->generation(), 1u + kThreads * kChanges);
  // The number of deliveries is not checked, since a change overtaken by a newer one is dropped.
  // What must hold is that generations only rise.
  for (std::size_t i = 1; i < delivered_.size(); ++i) EXPECT_LT(delivered_[i - 1].generation, delivered_[i].generation);
}

TEST(ListModelDeathTest, AChangeDeliveredOffTheMainThreadStopsTheProcess) {
  // This style runs the test again in a new process for the statement that should die, rather than
  // continuing in a plain fork, which is unreliable with threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto view = std::make_shared<FakeView>();
  view->total = 3;
  auto queue = std::make_shared<ManualQueue>();
  auto model = ListModel::create(view, queue);
  // Only queues the task. It runs below on a thread other than the one that created the queue,
  // which is what the model's check must notice.
  view->observer->changed(change(2, 3));
  EXPECT_DEATH(std::thread([&] { queue->runPosted(); }).join(), "a list change ran off the main thread");
}

TEST(ViewChangeCursor, RemapIndexAndRemoves) {
  struct Case {
    ViewChange change;
    std::int64_t index;
    std::optional<std::int64_t> landsAt;
  };
  // In the first case row 5 is itself removed: one removed row lay before it, giving 4, and the
  // row inserted at 0 makes it 5 again. Inserting at 3 and 4 pushes row 3 to 5. Results stay
  // inside the new list, so after a reset to 3 rows index 5 becomes 2, and an empty list has no
  // position to give.
  const Case cases[] = {
      {ViewChange{2, 10, false, {2, 5}, {0}, {}}, 5, 5},
      {ViewChange{2, 3, true, {}, {}, {}}, 5, 2},
      {ViewChange{2, 0, true, {}, {}, {}}, 0, std::nullopt},
      {ViewChange{2, 0, false, {0}, {}, {}}, 0, std::nullopt},
      {ViewChange{2, 10, false, {}, {3, 4}, {}}, 3, 5},
      {ViewChange{2, 4, false, {}, {0, 1, 2}, {}}, 3, 3},
      {ViewChange{2, 10, false, {1, 2, 3}, {}, {}}, 2, 1},
      // An empty list filled again (an undo): the cursor starts at the top, not past every row.
      {ViewChange{2, 3, false, {}, {0, 1, 2}, {}}, 0, 0},
      {ViewChange{2, 2, false, {}, {0, 1}, {}}, 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(remapIndex(c.change, c.index), c.landsAt) << c.index;
  EXPECT_TRUE(removes(ViewChange{2, 1, false, {4}, {}, {}}, 4));
  // Only an exact match counts; the neighbours 3 and 5 don't.
  EXPECT_FALSE(removes(ViewChange{2, 1, false, {3, 5}, {}, {}}, 4));
  // Removed positions are unsigned while the index is signed, so a negative index must match none
  // of them.
  EXPECT_FALSE(removes(ViewChange{2, 1, false, {4}, {}, {}}, -4));
}

}  // namespace
}  // namespace velmorant::models
