// The generated bindings against the real core library: objects made and called through the
// generated classes, the application's ports and observers called from the core's threads,
// declared errors and the binding layer's own failures.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/core_support.hpp"

namespace velmorant::bindings {
namespace {

using namespace std::chrono_literals;
using core_testing::DataFolder;
using core_testing::declared;
using core_testing::eventually;
using core_testing::FixedClock;
using core_testing::kNow;
using core_testing::RecordingErrorLog;

ViewSpec synthetic(std::uint32_t rows, std::uint64_t seed) { return ViewSpec{ViewSpec::Synthetic{rows, seed}}; }

class RecordingViewObserver final : public ViewObserver {
 public:
  void changed(ViewChange change) override {
    std::lock_guard lock(mutex);
    changes.push_back(std::move(change));
    threads.push_back(std::this_thread::get_id());
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return changes.size();
  }
  std::mutex mutex;
  std::vector<ViewChange> changes;
  std::vector<std::thread::id> threads;
};

class RecordingSyncObserver final : public SyncObserver {
 public:
  void statusChanged(SyncStatus status) override {
    std::lock_guard lock(mutex);
    statuses.push_back(std::move(status));
    threads.push_back(std::this_thread::get_id());
  }
  void accountChanged(std::int64_t account) override {
    std::lock_guard lock(mutex);
    accounts.push_back(account);
  }
  void labelsChanged(std::int64_t) override {}
  std::size_t statusCount() {
    std::lock_guard lock(mutex);
    return statuses.size();
  }
  std::mutex mutex;
  std::vector<SyncStatus> statuses;
  std::vector<std::thread::id> threads;
  std::vector<std::int64_t> accounts;
};

class RealCore : public ::testing::Test {
 protected:
  DataFolder folder_;
  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>();
  std::shared_ptr<RecordingErrorLog> log_ = std::make_shared<RecordingErrorLog>();
  Core core_{CoreConfig{folder_.path().string()}, clock_, nullptr, nullptr, nullptr, log_};
};

TEST_F(RealCore, TheCoreCallsTheApplicationsClockAndReleasesItsPortsWhenItGoes) {
  EXPECT_EQ(core_.nowMs(), kNow);
  EXPECT_GE(clock_->calls.load(), 1);
  EXPECT_EQ(core_.dataDir(), folder_.path().string());
  EXPECT_EQ(core_.platformStatus(), (PlatformStatus{false, false, false, true}));

  std::weak_ptr<FixedClock> clock = clock_;
  std::weak_ptr<RecordingErrorLog> log = log_;
  clock_.reset();
  log_.reset();
  EXPECT_FALSE(clock.expired()) << "the core holds the clock through its handle";
  core_ = Core();
  EXPECT_TRUE(eventually([&] { return clock.expired() && log.expired(); }))
      << "the core released the application's handles when the last reference went";
}

TEST_F(RealCore, ASyntheticViewIsPagedThroughTheGeneratedClass) {
  auto view = core_.openView(synthetic(120, 3));
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->count(), 120u);
  EXPECT_EQ(view->spec(), synthetic(120, 3));

  auto first = view->page(0, 50);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->start, 0u);
  EXPECT_EQ(first->total, 120u);
  ASSERT_EQ(first->rows.size(), 50u);
  EXPECT_FALSE(first->rows[0].sender.empty());
  EXPECT_EQ(*view->page(0, 50), *first) << "the same seed gives the same rows";
  EXPECT_EQ(view->page(100, 50)->rows.size(), 20u);
  EXPECT_EQ(*core_.openView(synthetic(120, 3))->page(10, 5)->rows.data(), first->rows[10]);

  for (const std::uint32_t len : {0u, 501u}) {
    auto refused = view->page(0, len);
    ASSERT_FALSE(refused.has_value()) << len;
    EXPECT_EQ(refused.error(),
              Error<CoreError>(CoreError{CoreError::InvalidArgument{"page length " + std::to_string(len) +
                                                                    " is outside 1 to 500"}}));
  }
  EXPECT_EQ(view->threadIds().error(),
            Error<CoreError>(CoreError{CoreError::InvalidArgument{"this view does not list its threads"}}));
  EXPECT_FALSE(view->positions({kNow}).has_value());

  // A synthetic view never changes: its observer is let go at once.
  auto observer = std::make_shared<RecordingViewObserver>();
  std::weak_ptr<RecordingViewObserver> watch = observer;
  view->setObserver(observer);
  observer.reset();
  EXPECT_TRUE(eventually([&] { return watch.expired(); }));
}

TEST_F(RealCore, AStoredListNotifiesItsObserverFromTheViewThread) {
  auto account = core_.seedDemoMailbox(0);
  ASSERT_TRUE(account.has_value());
  auto accounts = core_.accounts();
  ASSERT_TRUE(accounts.has_value());
  ASSERT_EQ(accounts->size(), 1u);
  EXPECT_EQ(accounts->front().id, *account);

  auto view = core_.openView(ViewSpec{ViewSpec::Inbox{*account}});
  ASSERT_TRUE(view.has_value());
  auto page = view->page(0, 50);
  ASSERT_TRUE(page.has_value());
  ASSERT_FALSE(page->rows.empty());
  EXPECT_EQ(page->total, view->count());
  auto ids = view->threadIds();
  ASSERT_TRUE(ids.has_value());
  ASSERT_EQ(ids->ids.size(), page->total);
  EXPECT_EQ(ids->ids.front(), page->rows.front().threadId);

  auto observer = std::make_shared<RecordingViewObserver>();
  std::weak_ptr<RecordingViewObserver> watch = observer;
  view->setObserver(observer);
  const auto thread = page->rows.front().threadId;
  auto token = core_.setThreadsRead({thread}, true);
  ASSERT_TRUE(token.has_value());
  auto flagged = core_.setThreadsFlagged({thread}, true);
  ASSERT_TRUE(flagged.has_value());
  ASSERT_TRUE(eventually([&] { return observer->count() >= 1; })) << "no change reached the observer";
  {
    std::lock_guard lock(observer->mutex);
    const ViewChange& change = observer->changes.front();
    EXPECT_EQ(change.total, page->total);
    EXPECT_GT(change.generation, page->generation);
    EXPECT_NE(observer->threads.front(), std::this_thread::get_id()) << "called from the core's view thread";
  }
  EXPECT_TRUE(core_.undo(*flagged).has_value());

  view->setObserver(nullptr);
  observer.reset();
  EXPECT_TRUE(eventually([&] { return watch.expired(); })) << "the replaced observer was released";
}

TEST_F(RealCore, TheSyncEngineReportsToTheApplicationsObserverFromItsWorkers) {
  auto observer = std::make_shared<RecordingSyncObserver>();
  ASSERT_TRUE(core_.setSyncObserver(observer).has_value());
  auto account = core_.addDemoAccount(11, 30);
  ASSERT_TRUE(account.has_value());
  ASSERT_TRUE(eventually([&] { return observer->statusCount() >= 1; }));
  {
    std::lock_guard lock(observer->mutex);
    EXPECT_NE(observer->threads.front(), std::this_thread::get_id());
  }
  auto status = core_.syncStatus();
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->accounts.empty());
  ASSERT_TRUE(core_.setSyncObserver(nullptr).has_value());
}

TEST_F(RealCore, DeclaredErrorsArriveAsTheirCases) {
  auto account = core_.seedDemoMailbox(0);
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(core_.signature(987654).error(), Error<CoreError>(CoreError{CoreError::NotFound{}}));
  EXPECT_EQ(core_.runCommand(CommandId::archive, {}, std::nullopt).error(),
            Error<CoreError>(CoreError{CoreError::InvalidArgument{"the command needs at least one thread"}}));
  auto missing = core_.thread(987654);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().index(), 0u) << "a declared error, not a binding failure";

  // Without a data folder there is no store.
  Core nowhere(CoreConfig{""}, nullptr, nullptr, nullptr, nullptr, nullptr);
  auto refused = nowhere.accounts();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Error<CoreError>(CoreError{CoreError::NotConfigured{"store (no data directory)"}}));
  EXPECT_EQ(std::get<CoreError>(refused.error()).description(),
            "VelmorantCore.CoreError.NotConfigured(feature: \"store (no data directory)\")");
}

TEST_F(RealCore, AReleasedOrMadeUpHandleIsRefusedByTheCore) {
  auto view = core_.openView(synthetic(10, 1));
  ASSERT_TRUE(view.has_value());
  const std::uint64_t released = view->handle();
  *view = MailView();
  for (const std::uint64_t handle : {released, std::uint64_t{0x7FFFFFFE}, core_.handle()}) {
    auto answer = callWithStatus<CoreError>(
        [&](VelmorantCallStatus* status) { return velmorant_mail_view_count(handle, status); });
    ASSERT_FALSE(answer.has_value()) << handle;
    const auto* failure = std::get_if<BindingError>(&answer.error());
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->kind(), BindingError::Case::corePanic);
    EXPECT_NE(failure->message().find("MailView"), std::string::npos) << failure->message();
  }
  EXPECT_EQ(core_.openView(synthetic(10, 1))->count(), 10u) << "the core goes on after refusing";
}

TEST(RealCoreDeathTest, AGeneratedMethodOnAStaleObjectStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        MailView stale = MailView::fromHandle(0x7FFFFFFE);
        (void)stale.count();
      },
      "cloning a core object handle");
}

class RecordingProgress final : public PlatformAiProgress {
 public:
  void progress(std::string) override {}
};

TEST_F(RealCore, RulesAreProposedAndConfirmedThroughTheirObject) {
  auto account = core_.seedDemoMailbox(0);
  ASSERT_TRUE(account.has_value());
  auto rule = proposeRule({RuleCondition{RuleCondition::FromDomain{"example.org"}}}, RuleSplit::read, true);
  ASSERT_TRUE(rule.has_value());
  EXPECT_EQ(rule->kind(), RuleKind::written);
  EXPECT_EQ(rule->route(), RuleSplit::read);
  const std::string description = rule->description();
  EXPECT_NE(description.find("example.org"), std::string::npos) << description;

  auto confirmed = core_.confirmRule(*account, *rule);
  ASSERT_TRUE(confirmed.has_value());
  EXPECT_EQ(confirmed->description, description);
  EXPECT_EQ(*core_.rules(*account), std::vector<RuleInfo>{*confirmed});
  EXPECT_EQ(core_.removeRule(confirmed->id), true);
  EXPECT_EQ(core_.removeRule(confirmed->id), false);
  EXPECT_FALSE(proposeRule({}, RuleSplit::act, true).has_value()) << "a rule needs a condition";
}

TEST_F(RealCore, ASearchSessionListsItsMatchesAndRefinesItsQuery) {
  auto account = core_.seedDemoMailbox(0);
  ASSERT_TRUE(account.has_value());
  auto session = core_.search(*account, "contract from tom", {}, 0);
  ASSERT_TRUE(session.has_value());
  MailView matches = session->view();
  EXPECT_EQ(session->view().count(), matches.count()) << "the session's one list";
  auto page = matches.page(0, 50);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->total, matches.count());

  auto reading = session->refine("tom", {}, 0);
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(reading->total, matches.count());

  AiEngine engine((folder_.path() / "models").string(), std::nullopt, nullptr, nullptr, nullptr, DeviceFacts{});
  using Ask = AsyncCall<SearchReading, CoreError> (SearchSession::*)(const AiEngine&) const;
  for (const Ask ask : {Ask{&SearchSession::meaning}, Ask{&SearchSession::readWithModel}}) {
    auto call = ((*session).*ask)(engine);
    const auto& outcome = call.wait();
    ASSERT_FALSE(outcome.has_value());
    const auto* error = declared(outcome.error());
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(std::holds_alternative<CoreError::NotConfigured>(error->value)) << error->description();
  }
  auto server = core_.searchServer(*session);
  if (!server) {
    EXPECT_NE(declared(server.error()), nullptr) << "a declared error when it fails";
  }
}

}  // namespace
}  // namespace velmorant::bindings
