// Asynchronous calls into the real core through the generated classes: one the core answers at its
// first poll, one answered by the application's own asynchronous port from its task pool, and one
// cancelled while the application's task is still running.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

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

}  // namespace
}  // namespace velmorant::bindings
