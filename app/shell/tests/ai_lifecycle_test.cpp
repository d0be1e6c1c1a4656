#include "velmorant/shell/intelligence/ai_lifecycle.hpp"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QObject>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/file_tree.hpp"
#include "support/qt_app.hpp"
#include "support/temp_folder.hpp"

namespace velmorant::shell {
namespace {

using platform::testing::runUntil;


// Records what the lifecycle asks of the engine, in order; the removal takes a while.
class FakeEngine final : public AiControl {
 public:
  void setWanted(bool wanted) override { record(wanted ? "wanted" : "unwanted"); }
  std::expected<void, std::string> start() override {
    record("start");
    if (failStart) return std::unexpected(std::string("no model table"));
    return {};
  }
  void inputSeen() override { record("input"); }
  void powerChanged(const bindings::PowerState&) override { ++powerReports; }
  void removeModels() override {
    record("remove begins");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    record("remove ends");
  }
  void shutdown() override { record("shutdown"); }

  std::vector<std::string> calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
  }
  std::size_t count(const std::string& call) const {
    const auto all = calls();
    return static_cast<std::size_t>(std::ranges::count(all, call));
  }

  bool failStart = false;
  int powerReports = 0;

 private:
  void record(std::string call) {
    std::lock_guard guard(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Counts the key presses that reach it.
class KeyTarget final : public QObject {
 public:
  int presses = 0;
  bool event(QEvent* event) override {
    if (event->type() == QEvent::KeyPress) ++presses;
    return QObject::event(event);
  }
};

class AILifecycleTest : public ::testing::Test {
 protected:
  AILifecycleTest() {
    platform::testing::app();
    tree_.write(QStringLiteral("class/power_supply/AC/type"), "Mains\n");
    tree_.write(QStringLiteral("class/power_supply/AC/online"), "1\n");
    tree_.write(QStringLiteral("pressure/memory"), "some avg10=0.00 avg60=0.00 avg300=0.00 total=0\n");
  }

  std::unique_ptr<AILifecycle> make(const std::optional<std::string>& storedChoice) {
    const auto file = folder_.path() / "velmorant.conf";
    if (storedChoice) std::ofstream(file) << std::string(kModelsWantedKey) << "=" << *storedChoice << "\n";
    defaults_ = std::make_shared<platform::UserDefaults>(file);
    platform::PowerSources sources;
    sources.sysRoot = tree_.root();
    sources.procRoot = tree_.root();
    return std::make_unique<AILifecycle>(engine_, defaults_, sources, [this] { return now_; });
  }

  bool settled(std::size_t calls) {
    return runUntil([&] { return engine_->calls().size() >= calls; }) && (platform::testing::drain(), true);
  }

  void press(QObject& target, int times, double step) {
    for (int i = 0; i < times; ++i) {
      QKeyEvent key(QEvent::KeyPress, Qt::Key_J, Qt::NoModifier, QStringLiteral("j"));
      QCoreApplication::sendEvent(&target, &key);
      now_ += step;
    }
  }

  platform::testing::TempFolder folder_;
  platform::testing::FileTree tree_;
  std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
  std::shared_ptr<platform::UserDefaults> defaults_;
  double now_ = 1000.0;
};

TEST_F(AILifecycleTest, CreationReportsPowerButNeitherWantsNorStarts) {
  auto lifecycle = make(std::nullopt);
  EXPECT_GE(engine_->powerReports, 1);
  EXPECT_TRUE(lifecycle->monitoring());
  platform::testing::drain();
  EXPECT_TRUE(engine_->calls().empty());
}

TEST_F(AILifecycleTest, ApplyFollowsSignInAndTheStoredChoice) {
  const struct {
    const char* name;
    bool signedIn;
    std::optional<std::string> stored;
    std::vector<std::string> expected;
  } cases[] = {
      {"fresh install, signed in", true, std::nullopt, {"wanted", "start"}},
      {"stored yes", true, "true", {"wanted", "start"}},
      {"stored text reads as yes", true, "maybe", {"wanted", "start"}},
      {"stored no", true, "false", {"unwanted"}},
      {"signed out, stored yes", false, "true", {"unwanted"}},
      {"signed out, fresh install", false, std::nullopt, {"unwanted"}},
  };
  for (const auto& c : cases) {
    engine_ = std::make_shared<FakeEngine>();
    std::filesystem::remove(folder_.path() / "velmorant.conf");
    auto lifecycle = make(c.stored);
    lifecycle->signedIn = c.signedIn;
    lifecycle->enqueueApply();
    EXPECT_TRUE(engine_->calls().empty()) << c.name << ": the step runs on a later turn";
    ASSERT_TRUE(settled(c.expected.size())) << c.name;
    EXPECT_EQ(engine_->calls(), c.expected) << c.name;
  }
}

TEST_F(AILifecycleTest, FailedStartIsLoggedAndTheChainGoesOn) {
  engine_->failStart = true;
  auto lifecycle = make(std::nullopt);
  lifecycle->signedIn = true;
  lifecycle->enqueueApply();
  lifecycle->enqueueApply();
  ASSERT_TRUE(settled(4));
  EXPECT_EQ(engine_->calls(), (std::vector<std::string>{"wanted", "start", "wanted", "start"}));
}

TEST_F(AILifecycleTest, TurningModelsOffThenOnWaitsForTheRemoval) {
  auto lifecycle = make(std::nullopt);
  lifecycle->signedIn = true;
  lifecycle->setModelsWanted(false);
  lifecycle->setModelsWanted(true);
  ASSERT_TRUE(settled(4));
  EXPECT_EQ(engine_->calls(), (std::vector<std::string>{"remove begins", "remove ends", "wanted", "start"}));
  EXPECT_EQ(defaults_->boolean(kModelsWantedKey), true);

  lifecycle->setModelsWanted(false);
  ASSERT_TRUE(settled(6));
  EXPECT_EQ(defaults_->boolean(kModelsWantedKey), false);
  EXPECT_FALSE(AILifecycle::modelsWanted(platform::UserDefaults(defaults_->file())));  // written to the file
}

TEST_F(AILifecycleTest, InputIsReportedAtMostTenTimesASecond) {
  KeyTarget target;
  auto lifecycle = make(std::nullopt);
  press(target, 10, 0.005);  // ten presses within 50 ms
  EXPECT_EQ(engine_->count("input"), 1u);
  now_ += 0.1;
  press(target, 1, 0);
  EXPECT_EQ(engine_->count("input"), 2u);
  EXPECT_EQ(target.presses, 11);  // every press reached its receiver

  lifecycle->stop();
  EXPECT_FALSE(lifecycle->monitoring());
  EXPECT_EQ(engine_->calls().back(), "shutdown");
  now_ += 1;
  press(target, 1, 0);
  lifecycle.reset();
  press(target, 1, 0);
  EXPECT_EQ(engine_->count("input"), 2u);
  EXPECT_EQ(target.presses, 13);
}

}  // namespace
}  // namespace velmorant::shell
