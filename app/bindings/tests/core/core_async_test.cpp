// Asynchronous calls into the real core through the generated classes: one the core answers at its
// first poll, one answered by the application's own asynchronous port from its task pool, and one
// cancelled while the application's task is still running.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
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

GenRequest request(std::string user) { return GenRequest{ChatPrompt{"system", {}, std::move(user)}, 16}; }

// A system model: answers "echo: <user text>", or, for "wait", runs until the task is stopped.
class ScriptedGeneration final : public PlatformGeneration {
 public:
  GenCaps caps() override { return GenCaps{4096, Scoring::logits}; }
  GenModelKey modelKey() override { return GenModelKey{"system", "test", std::nullopt}; }
  std::expected<GenOutcome, Failure<AiPortError>> generate(GenRequest asked, std::stop_token stop) override {
    if (asked.prompt.user != "wait") return GenOutcome{GenOutcome::Text{"echo: " + asked.prompt.user}};
    started.store(true);
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, 60s, [] { return false; });
    stopped.store(stop.stop_requested());
    return GenOutcome{GenOutcome::Refused{}};
  }
  std::expected<ChoiceOutcome, Failure<AiPortError>> choose(ChatPrompt, std::vector<std::string>,
                                                             std::stop_token) override {
    return ChoiceOutcome{ChoiceOutcome::Chosen{0}};
  }
  std::atomic<bool> started{false};
  std::atomic<bool> stopped{false};
};

class RealCoreAsync : public ::testing::Test {
 protected:
  DataFolder folder_;
  std::string models_ = (folder_.path() / "models").string();
};

TEST_F(RealCoreAsync, AnEngineWithoutAModelAnswersAtTheFirstPoll) {
  AiEngine engine(models_, std::nullopt, nullptr, nullptr, nullptr, DeviceFacts{});
  auto call = engine.testGeneration(request("hello"));
  ASSERT_TRUE(call.waitFor(10s));
  const auto& outcome = call.wait();
  ASSERT_FALSE(outcome.has_value());
  const AiError* error = declared(outcome.error());
  ASSERT_NE(error, nullptr);
  ASSERT_TRUE(std::holds_alternative<AiError::NotConfigured>(error->value)) << error->description();

  auto rule = engine.compileRule(" \n\t ");
  const auto& empty = rule.wait();
  ASSERT_FALSE(empty.has_value());
  ASSERT_NE(declared(empty.error()), nullptr);
  EXPECT_TRUE(std::holds_alternative<RuleCompileError::Empty>(declared(empty.error())->value));
}

TEST_F(RealCoreAsync, TheApplicationsGenerationAnswersThroughTheCoresFuture) {
  auto generation = std::make_shared<ScriptedGeneration>();
  AiEngine engine(models_, std::nullopt, nullptr, generation, nullptr, DeviceFacts{});
  auto call = engine.testGeneration(request("hello"));
  const auto& outcome = call.wait();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, (GenOutcome{GenOutcome::Text{"echo: hello"}}));

  // The completion callback of a call whose outcome is known runs at once.
  bool told = false;
  call.onComplete([&](const auto& known) { told = known.has_value(); });
  EXPECT_TRUE(told);
}

TEST_F(RealCoreAsync, CancellingACallStopsTheApplicationsRunningTask) {
  auto generation = std::make_shared<ScriptedGeneration>();
  std::weak_ptr<ScriptedGeneration> watch = generation;
  {
    AiEngine engine(models_, std::nullopt, nullptr, generation, nullptr, DeviceFacts{});
    auto call = engine.testGeneration(request("wait"));
    ASSERT_TRUE(eventually([&] { return generation->started.load(); })) << "the task never started";
    EXPECT_FALSE(call.isReady());
    call.cancel();
    const auto& outcome = call.wait();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), Error<AiError>(BindingError::cancelled()));
    EXPECT_TRUE(eventually([&] { return generation->stopped.load(); }))
        << "freeing the core's future stopped the application's task";

    // The engine still answers after a cancelled call.
    auto again = engine.testGeneration(request("again"));
    EXPECT_EQ(*again.wait(), (GenOutcome{GenOutcome::Text{"echo: again"}}));
  }
  generation.reset();
  EXPECT_TRUE(eventually([&] { return watch.expired(); })) << "the engine released the application's port";
}

TEST_F(RealCoreAsync, DroppingAPendingCallCancelsIt) {
  auto generation = std::make_shared<ScriptedGeneration>();
  AiEngine engine(models_, std::nullopt, nullptr, generation, nullptr, DeviceFacts{});
  {
    auto call = engine.testGeneration(request("wait"));
    ASSERT_TRUE(eventually([&] { return generation->started.load(); }));
  }
  EXPECT_TRUE(eventually([&] { return generation->stopped.load(); }));
  EXPECT_TRUE(eventually([&] { return FutureDriver::pendingContinuations() == 0; }));
}

// The application's trace of the engine's batches: what it was told and on which thread.
class RecordingTrace final : public PlatformAiTrace {
 public:
  void batchStart(std::uint8_t lane, std::uint32_t rows) override { add("start", lane, rows); }
  void batchEnd(std::uint8_t lane, std::uint32_t rows) override { add("end", lane, rows); }
  struct Entry {
    std::string what;
    std::uint8_t lane;
    std::uint32_t rows;
    std::thread::id thread;
  };
  std::vector<Entry> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  void add(std::string what, std::uint8_t lane, std::uint32_t rows) {
    std::lock_guard lock(mutex_);
    entries_.push_back({std::move(what), lane, rows, std::this_thread::get_id()});
  }
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

// A started engine whose model is the application's own: the thread in view is summarised once a
// first sync stored its body, and the engine's worker tells the application's trace of each batch
// from its own thread, lanes counted from 1.
TEST_F(RealCoreAsync, TheEnginesWorkerTracesItsBatchesToTheApplicationFromItsThread) {
  Core core(CoreConfig{folder_.path().string()}, nullptr, nullptr, nullptr, nullptr, nullptr);
  auto generation = std::make_shared<ScriptedGeneration>();
  auto trace = std::make_shared<RecordingTrace>();
  AiEngine engine(models_, std::nullopt, nullptr, generation, nullptr, DeviceFacts{});
  engine.powerChanged(PowerState{true, Thermal::nominal, false, false});
  engine.setOnScreen(true);
  engine.setWanted(true);
  ASSERT_TRUE(engine.start(core, trace).has_value());

  auto account = core.addDemoAccount(3, 40);
  ASSERT_TRUE(account.has_value());
  ASSERT_TRUE(core.startSync().has_value());
  auto view = core.openView(ViewSpec{ViewSpec::Inbox{*account}});
  ASSERT_TRUE(view.has_value());
  ASSERT_TRUE(eventually([&] { return view->count() > 0; }, 60s)) << "the first sync listed nothing";
  auto ids = view->threadIds();
  ASSERT_TRUE(ids.has_value());
  ASSERT_FALSE(ids->ids.empty());
  ASSERT_TRUE(core.prefetchBodies(ids->ids).has_value());
  engine.threadInView(ids->ids.front());  // its summary is made as soon as its body is stored

  ASSERT_TRUE(eventually([&] { return trace->entries().size() >= 2; }, 60s)) << "no batch was traced";
  engine.shutdown();
  const auto entries = trace->entries();
  // The thread in view's summary (the engine's second lane, the application's lane 2) is the only
  // work the application's model can do here: triage and embeddings have no model.
  ASSERT_EQ(entries.front().what, "start");
  EXPECT_EQ(entries.front().lane, 2);
  EXPECT_EQ(entries.front().rows, 1u);
  for (const auto& e : entries) {
    EXPECT_NE(e.thread, std::this_thread::get_id()) << e.what;
    EXPECT_EQ(e.thread, entries.front().thread) << "one worker thread";
    EXPECT_GE(e.lane, 1) << e.what;
    EXPECT_LE(e.lane, 5) << e.what;
    EXPECT_GT(e.rows, 0u) << e.what;
  }
  // Each batch ends as it started: same lane, same number of items.
  for (std::size_t i = 0; i + 1 < entries.size(); i += 2) {
    EXPECT_EQ(entries[i].what, "start");
    EXPECT_EQ(entries[i + 1].what, "end");
    EXPECT_EQ(entries[i + 1].lane, entries[i].lane);
    EXPECT_EQ(entries[i + 1].rows, entries[i].rows);
  }
}

}  // namespace
}  // namespace velmorant::bindings
