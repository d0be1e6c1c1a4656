#include "velmorant/platform/sync_lifecycle.hpp"

#include <gtest/gtest.h>

#include <QObject>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "support/fakes.hpp"
#include "support/qt_app.hpp"

namespace velmorant::platform {
namespace {

using bindings::AppEvent;
using testing::drain;

// Records what the lifecycle asks of the core; starts fail while `failStarts` is set.
class FakeSync final : public SyncControl {
 public:
  std::expected<void, std::string> startSync() override {
    calls.push_back("startSync");
    if (failStarts) return std::unexpected(std::string("store is locked"));
    return {};
  }
  std::expected<void, std::string> appEvent(AppEvent event) override {
    calls.push_back(appEventName(event));
    if (failEvents) return std::unexpected(std::string("engine gone"));
    return {};
  }
  bool failStarts = false;
  bool failEvents = false;
  std::vector<std::string> calls;
};

// A path the test reports through, from any thread.
class FakePath final : public NetworkPath {
 public:
  struct Shared {
    std::mutex mutex;
    std::function<void(bool)> report;
    int starts = 0;
    std::function<void()> onStart;  // called as the path starts
  };
  explicit FakePath(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  void start(std::function<void(bool)> report) override {
    std::lock_guard lock(shared_->mutex);
    shared_->report = std::move(report);
    ++shared_->starts;
    if (shared_->onStart) shared_->onStart();
  }
  void stop() override {
    std::lock_guard lock(shared_->mutex);
    shared_->report = nullptr;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

void report(FakePath::Shared& shared, bool satisfied) {
  std::lock_guard lock(shared.mutex);
  if (shared.report) shared.report(satisfied);
}

// A signal the test raises: a QObject's objectNameChanged.
LifecycleSignal testSignal(QObject* source, AppEvent event) {
  return {"test signal", event, [source](QObject* context, std::function<void()> deliver) {
            return QObject::connect(source, &QObject::objectNameChanged, context,
                                    [deliver = std::move(deliver)] { deliver(); });
          }};
}

void raise(QObject& source) { source.setObjectName(source.objectName() + "x"); }

struct Rig {
  Rig() {
    testing::app();
    core = std::make_shared<FakeSync>();
    path = std::make_shared<FakePath::Shared>();
    log = std::make_shared<signin::fakes::RecordingLog>();
  }
  std::unique_ptr<SyncLifecycle> make() {
    std::vector<LifecycleSignal> list{testSignal(&active, AppEvent::foreground),
                                         testSignal(&resigned, AppEvent::background),
                                         testSignal(&woke, AppEvent::wake)};
    auto lifecycle =
        std::make_unique<SyncLifecycle>(core, std::move(list), std::make_unique<FakePath>(path), log);
    lifecycle->onChange = [this] { ++changes; };
    return lifecycle;
  }
  std::shared_ptr<FakeSync> core;
  std::shared_ptr<FakePath::Shared> path;
  std::shared_ptr<signin::fakes::RecordingLog> log;
  QObject active, resigned, woke;
  int changes = 0;
};

using Calls = std::vector<std::string>;

TEST(SyncLifecycle, StartsOnceAndForwardsEachSignalOnce) {
  Rig rig;
  auto lifecycle = rig.make();
  EXPECT_TRUE(rig.core->calls.empty()) << "construction observes and starts nothing";
  // The network path starts before the sync (its first token read must not meet the path's
  // start on another thread).
  std::optional<Calls> atPathStart;
  rig.path->onStart = [&] { atPathStart = rig.core->calls; };
  lifecycle->start();
  lifecycle->start();
  EXPECT_EQ(atPathStart, std::optional<Calls>(Calls{}));
  raise(rig.active);
  raise(rig.resigned);
  raise(rig.woke);
  EXPECT_EQ(rig.core->calls, (Calls{"startSync", "foreground", "background", "wake"}));
  EXPECT_EQ(rig.path->starts, 1);
  EXPECT_FALSE(lifecycle->startFailure());
  EXPECT_EQ(rig.changes, 0);
}

TEST(SyncLifecycle, FailedStartIsKeptLoggedPrivatelyAndStillObserves) {
  Rig rig;
  rig.core->failStarts = true;
  auto lifecycle = rig.make();
  lifecycle->start();
  EXPECT_EQ(lifecycle->startFailure(), std::optional<std::string>("Sync didn't start"));
  EXPECT_EQ(rig.changes, 1);
  ASSERT_EQ(rig.log->records().size(), 1u);
  EXPECT_EQ(rig.log->records()[0].category, "sync");
  EXPECT_EQ(rig.log->records()[0].level, signin::LogLevel::error);
  EXPECT_EQ(rig.log->records()[0].text(), "sync did not start: <private>");
  raise(rig.woke);
  report(*rig.path, false);
  drain();
  EXPECT_EQ(rig.core->calls, (Calls{"startSync", "wake", "networkDown"}));
}

TEST(SyncLifecycle, RefreshRetriesOnlyAFailedStart) {
  struct Case {
    const char* name;
    bool startFails;
    bool retryFails;
    Calls calls;  // after start
    std::optional<std::string> failure;
    int changes;
  };
  const Case cases[] = {
      {"started: only the refresh", false, false, {"userRefresh"}, std::nullopt, 0},
      {"failed, fails again: unchanged", true, true, {"startSync", "userRefresh"}, "Sync didn't start", 1},
      {"failed, now starts: cleared then refresh", true, false, {"startSync", "userRefresh"}, std::nullopt, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.core->failStarts = c.startFails;
    auto lifecycle = rig.make();
    lifecycle->start();
    rig.core->calls.clear();
    rig.core->failStarts = c.retryFails;
    lifecycle->refresh();
    EXPECT_EQ(rig.core->calls, c.calls);
    EXPECT_EQ(lifecycle->startFailure(), c.failure);
    EXPECT_EQ(rig.changes, c.changes);
  }
}

TEST(SyncLifecycle, PathReportsSendOnlyChangesFromAnyThread) {
  struct Case {
    const char* name;
    std::vector<bool> reports;
    Calls sent;
  };
  const Case cases[] = {
      {"satisfied at first says nothing", {true, true, false, true}, {"networkDown", "networkUp"}},
      {"unsatisfied at first says down", {false}, {"networkDown"}},
      {"repeats are dropped", {false, false, true, true, false}, {"networkDown", "networkUp", "networkDown"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto lifecycle = rig.make();
    lifecycle->start();
    rig.core->calls.clear();
    for (const bool satisfied : c.reports) {
      std::thread([&] { report(*rig.path, satisfied); }).join();
      drain(20);
    }
    EXPECT_EQ(rig.core->calls, c.sent);
  }
}

TEST(SyncLifecycle, FailedEventIsLoggedWithItsNameAndNotRetried) {
  Rig rig;
  auto lifecycle = rig.make();
  lifecycle->start();
  rig.core->failEvents = true;
  raise(rig.woke);
  EXPECT_EQ(rig.core->calls, (Calls{"startSync", "wake"}));
  ASSERT_EQ(rig.log->records().size(), 1u);
  EXPECT_EQ(rig.log->records()[0].text(), "app event wake failed: <private>");
  EXPECT_EQ(rig.log->records()[0].category, "sync");
  EXPECT_NE(rig.log->everything().find("engine gone"), std::string::npos) << "the description goes as a private argument";
}

TEST(SyncLifecycle, NothingArrivesAfterRelease) {
  Rig rig;
  auto lifecycle = rig.make();
  lifecycle->start();
  rig.core->calls.clear();
  report(*rig.path, false);  // queued, not yet delivered
  lifecycle.reset();
  raise(rig.active);
  raise(rig.woke);
  report(*rig.path, true);
  drain();
  EXPECT_TRUE(rig.core->calls.empty());
}

TEST(LifecycleSignals, ApplicationStateGivesForegroundAndBackgroundOnTransitionsOnly) {
  auto& app = testing::app();
  QObject context;
  std::vector<std::string> seen;
  auto became = applicationBecameActive();
  auto resigned = applicationResignedActive();
  EXPECT_EQ(became.event, AppEvent::foreground);
  EXPECT_EQ(resigned.event, AppEvent::background);
  ASSERT_TRUE(became.observe(&context, [&] { seen.push_back("foreground"); }));
  ASSERT_TRUE(resigned.observe(&context, [&] { seen.push_back("background"); }));
  emit app.applicationStateChanged(Qt::ApplicationSuspended);
  seen.clear();
  for (const auto state : {Qt::ApplicationActive, Qt::ApplicationActive, Qt::ApplicationInactive,
                           Qt::ApplicationHidden, Qt::ApplicationActive, Qt::ApplicationSuspended})
    emit app.applicationStateChanged(state);
  EXPECT_EQ(seen, (std::vector<std::string>{"foreground", "background", "foreground", "background"}));
}

TEST(LifecycleSignals, DesktopListIsInOrder) {
  // The bus library's thread ends with the application; without one it may outlive the test.
  testing::app();
  const auto list = desktopLifecycleSignals(QDBusConnection(QStringLiteral("none")));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].event, AppEvent::foreground);
  EXPECT_EQ(list[1].event, AppEvent::background);
  EXPECT_EQ(list[2].event, AppEvent::wake);
  QObject context;
  // No bus: the wake signal cannot be observed, and says so with an empty connection.
  EXPECT_FALSE(list[2].observe(&context, [] {}));
}

}  // namespace
}  // namespace velmorant::platform
