#include "velmorant/models/search_controller.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "support/gui_application.hpp"

namespace velmorant::models {
namespace {

using bindings::CoreError;
using bindings::Failure;
using Reading = SearchBackend::Reading;

bindings::SearchReading readingOf(std::uint32_t total, bool wantsMeaning = false, bool wantsModel = false) {
  bindings::SearchReading r;
  r.total = total;
  r.wantsMeaning = wantsMeaning;
  r.wantsModel = wantsModel;
  return r;
}

// A search session whose calls wait until the test answers them.
class FakeBackend : public SearchBackend {
 public:
  struct Refine {
    std::string text;
    std::vector<std::uint32_t> disabled;
  };

  Reading refine(const std::string& text, const std::vector<std::uint32_t>& disabled, std::int32_t) override {
    std::unique_lock lock(mutex_);
    refines_.push_back({text, disabled});
    changed_.notify_all();
    changed_.wait(lock, [&] { return !answers_.empty(); });
    Reading answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }
  void meaning(const bindings::AiEngine&, std::function<void(Reading)> done) override {
    std::lock_guard lock(mutex_);
    meanings_.push_back(std::move(done));
  }
  void readWithModel(const bindings::AiEngine&, std::function<void(Reading)> done) override {
    std::lock_guard lock(mutex_);
    models_.push_back(std::move(done));
  }
  ServerOutcome searchServer(const bindings::Core&) override {
    std::unique_lock lock(mutex_);
    ++servers_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !serverAnswers_.empty(); });
    ServerOutcome answer = std::move(serverAnswers_.front());
    serverAnswers_.pop_front();
    return answer;
  }
  bindings::MailView view() override { return {}; }

  void answer(Reading reading) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(reading));
    changed_.notify_all();
  }
  void answerServer(ServerOutcome outcome) {
    std::lock_guard lock(mutex_);
    serverAnswers_.push_back(std::move(outcome));
    changed_.notify_all();
  }
  // Waits (on the test's thread, off the event loop) until `n` refines were asked.
  bool waitRefines(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return refines_.size() >= n; });
  }
  std::vector<Refine> refines() {
    std::lock_guard lock(mutex_);
    return refines_;
  }
  std::size_t servers() {
    std::lock_guard lock(mutex_);
    return servers_;
  }
  std::function<void(Reading)> takeModel() {
    std::lock_guard lock(mutex_);
    if (models_.empty()) return {};
    auto done = std::move(models_.front());
    models_.pop_front();
    return done;
  }
  std::size_t meanings() {
    std::lock_guard lock(mutex_);
    return meanings_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Refine> refines_;
  std::deque<Reading> answers_;
  std::deque<ServerOutcome> serverAnswers_;
  std::deque<std::function<void(Reading)>> meanings_;
  std::deque<std::function<void(Reading)>> models_;
  std::size_t servers_ = 0;
};

class RecordingTrace : public SearchTrace {
 public:
  std::uint64_t begin() override {
    ends.emplace_back();
    return ends.size() - 1;
  }
  void end(std::uint64_t interval, std::string_view message) override { ends[interval] = std::string(message); }
  std::vector<std::string> ends;
};

class SearchControllerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::ensureGuiApplication(); }
  void SetUp() override {
    controller_ = std::make_unique<SearchController>(backend_, [this] { return engine_; }, trace_);
    controller_->onChange = [this] { ++changes_; };
  }
  void TearDown() override {
    // Let the queue finish whatever is waiting before the fake goes.
    for (int i = 0; i < 4; ++i) backend_->answer(readingOf(0));
    controller_.reset();
    spin([] { return false; }, 50);
  }
  // Runs the event loop until `done` or the time is up.
  static bool spin(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > ms) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
  }

  std::shared_ptr<FakeBackend> backend_ = std::make_shared<FakeBackend>();
  std::shared_ptr<RecordingTrace> trace_ = std::make_shared<RecordingTrace>();
  std::optional<bindings::AiEngine> engine_;
  std::unique_ptr<SearchController> controller_;
  int changes_ = 0;
};

TEST_F(SearchControllerTest, NewestTypingWinsAndOlderRequestsAreSkipped) {
  controller_->setText("a");
  ASSERT_TRUE(backend_->waitRefines(1));
  controller_->setText("ab");
  controller_->setText("abc");
  backend_->answer(readingOf(1));  // the first search's late answer
  backend_->answer(readingOf(3));
  ASSERT_TRUE(spin([&] { return controller_->reading().has_value(); }));
  EXPECT_EQ(controller_->reading()->total, 3u);
  EXPECT_FALSE(controller_->isPending());
  const auto asked = backend_->refines();
  ASSERT_EQ(asked.size(), 2u);  // "ab" was skipped on the queue
  EXPECT_EQ(asked[1].text, "abc");
  EXPECT_EQ(trace_->ends, (std::vector<std::string>{"superseded", "superseded", "ok"}));
  EXPECT_EQ(changes_, 1);

  // The same text again does nothing; a chip switched off twice runs once.
  controller_->setText("abc");
  EXPECT_FALSE(controller_->isPending());
  controller_->disable(4);
  controller_->disable(4);
  EXPECT_EQ(controller_->disabled(), std::vector<std::uint32_t>{4});
  backend_->answer(readingOf(2));
  ASSERT_TRUE(spin([&] { return !controller_->isPending(); }));
  EXPECT_EQ(backend_->refines().back().disabled, std::vector<std::uint32_t>{4});
  controller_->setText("abcd");
  EXPECT_TRUE(controller_->disabled().empty());
}

// A failed search reads in the words the window gives (the shell's plain wording), not the
// store's own text ("store lock poisoned").
TEST_F(SearchControllerTest, AFailureReadsInTheWordsTheWindowGives) {
  std::vector<std::string> seen;
  controller_->failureText = [&](const Failure<CoreError>& failure) {
    seen.push_back(SearchController::errorText(failure));
    return std::string("the mail store failed");
  };
  controller_->setText("x");
  backend_->answer(std::unexpected(Failure<CoreError>(CoreError{CoreError::Store{"store lock poisoned"}})));
  ASSERT_TRUE(spin([&] { return controller_->failure().has_value(); }));
  EXPECT_EQ(*controller_->failure(), "the mail store failed");
  EXPECT_EQ(seen, std::vector<std::string>{"store lock poisoned"});
}

TEST_F(SearchControllerTest, FailuresAndSupersededReadings) {
  controller_->setText("x");
  backend_->answer(std::unexpected(Failure<CoreError>(CoreError{CoreError::NotConfigured{"Search"}})));
  ASSERT_TRUE(spin([&] { return controller_->failure().has_value(); }));
  EXPECT_EQ(*controller_->failure(), "Search isn't set up");
  EXPECT_FALSE(controller_->reading().has_value());

  controller_->setText("y");
  auto superseded = readingOf(9);
  superseded.superseded = true;
  backend_->answer(superseded);
  ASSERT_TRUE(spin([&] { return !controller_->isPending(); }));
  EXPECT_FALSE(controller_->reading().has_value());
  EXPECT_EQ(trace_->ends.back(), "superseded");
  EXPECT_EQ(changes_, 1);  // only the failure
}

TEST_F(SearchControllerTest, ServerSearchWaitsForThePendingLocalSearch) {
  controller_->setText("x");
  controller_->searchServer(bindings::Core{});
  EXPECT_FALSE(controller_->isSearchingServer());
  backend_->answer(readingOf(1));
  ASSERT_TRUE(spin([&] { return controller_->isSearchingServer(); }));
  bindings::ServerSearchOutcome outcome;
  outcome.reading = readingOf(5);
  outcome.searched = {"ann@example.com"};
  backend_->answerServer(outcome);
  ASSERT_TRUE(spin([&] { return !controller_->isSearchingServer(); }));
  EXPECT_EQ(controller_->serverNote(), "nothing more on ann@example.com");
  EXPECT_EQ(controller_->reading()->total, 5u);

  // A request waiting behind a local search that fails is dropped.
  controller_->setText("z");
  controller_->searchServer(bindings::Core{});
  backend_->answer(std::unexpected(Failure<CoreError>(CoreError{CoreError::Store{"disk"}})));
  ASSERT_TRUE(spin([&] { return !controller_->isPending(); }));
  spin([] { return false; }, 50);
  EXPECT_EQ(backend_->servers(), 1u);
}

TEST_F(SearchControllerTest, ModelReadingRestartsAfterAnOutdatedOutcome) {
  engine_ = bindings::AiEngine{};
  controller_->setText("x");
  backend_->answer(readingOf(1, false, true));
  ASSERT_TRUE(spin([&] { return controller_->reading().has_value(); }));
  controller_->readWithModel(bindings::AiEngine{});
  EXPECT_TRUE(controller_->isReadingWithModel());
  controller_->readWithModel(bindings::AiEngine{});  // kept for later
  auto first = backend_->takeModel();
  ASSERT_TRUE(first);
  EXPECT_FALSE(backend_->takeModel());
  controller_->disable(0);  // the running reading is now outdated, the kept request dropped
  controller_->readWithModel(bindings::AiEngine{});  // asked again while the local search runs
  first(readingOf(7));
  ASSERT_TRUE(spin([&] { return !controller_->isReadingWithModel(); }));
  // The kept request waits for the pending local search, then starts.
  EXPECT_FALSE(backend_->takeModel());
  backend_->answer(readingOf(2, false, true));
  ASSERT_TRUE(spin([&] { return controller_->isReadingWithModel(); }));
  auto second = backend_->takeModel();
  ASSERT_TRUE(second);
  second(std::unexpected(Failure<CoreError>(CoreError{CoreError::NotConfigured{"model"}})));
  ASSERT_TRUE(spin([&] { return !controller_->isReadingWithModel(); }));
  EXPECT_EQ(controller_->modelNote(), "the on-device model isn\u2019t set up");
  EXPECT_EQ(controller_->reading()->total, 2u);
}

TEST_F(SearchControllerTest, MeaningStartsAfterALocalResultAndEndDropsEverything) {
  engine_ = bindings::AiEngine{};
  controller_->setText("x");
  backend_->answer(readingOf(1, true));
  ASSERT_TRUE(spin([&] { return backend_->meanings() == 1; }));
  controller_->end();
  EXPECT_TRUE(controller_->isEnded());
  EXPECT_FALSE(controller_->isPending());
  EXPECT_EQ(trace_->ends.back(), "ok");
  const int before = changes_;
  controller_->setText("y");
  controller_->searchServer(bindings::Core{});
  spin([] { return false; }, 200);
  EXPECT_EQ(changes_, before);
  EXPECT_EQ(backend_->refines().size(), 1u);
}

TEST(SearchControllerTexts, StatusLinesAndErrors) {
  bindings::ServerSearchOutcome outcome;
  EXPECT_EQ(SearchController::serverStatusLine(outcome), "No account to search online");
  outcome.found = 12;
  outcome.searched = {"a@x", "b@y"};
  outcome.failed = {{"Gmail", "timed out"}};
  outcome.incomplete = {"a@x"};
  outcome.unavailable = {"c@z"};
  EXPECT_EQ(SearchController::serverStatusLine(outcome),
            "12 found on a@x, b@y · Gmail: timed out · more on a@x than shown: add words to narrow it · c@z can\u2019t "
            "be searched online");
  EXPECT_EQ(SearchController::errorText(Failure<CoreError>(CoreError{CoreError::InvalidArgument{"bad"}})), "bad");
  EXPECT_FALSE(SearchController::errorText(Failure<CoreError>(CoreError{CoreError::NotFound{}})).empty());
}

}  // namespace
}  // namespace velmorant::models
