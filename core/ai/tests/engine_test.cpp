/*
 * Drives AiEngine through its public controls and checks what reaches the weights and the
 * runtimes. The fixture's builder hands the same scripted runtimes and recording weights to any
 * engine it makes, so unload counters and the call log show the effects of start, shutdown, power
 * reports, screen changes and model removal. Unloads caused by power or screen changes may land
 * after the control returns, so those tests poll for them, then wait a little to show that no
 * second one follows.
 */
#include "velmorant/ai/engine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/ai_fixture.hpp"

namespace velmorant {
namespace {

using ai_testing::AiFixture;
using ai_testing::eventually;
using ai_testing::ScriptedRuntime;

// Records the controls' calls on the weights.
class RecordingWeights final : public ModelWeights {
 public:
  WeightState weight_state(std::uint8_t model) override {
    return model == kEmbeddingModel ? WeightState::waiting(10, 20) : WeightState::not_supported();
  }
  void set_wanted_flag(bool wanted) override { add(wanted ? "wanted" : "unwanted"); }
  void mark_removed() override { add("removed"); }
  bool installer_running() override { return running; }
  void cancel_download() override { add("cancel"); }
  void start_installer() override { add("start"); }
  void wake_installer() override { add("wake"); }
  void clear_models() override { add("clear"); }
  void close() override { add("close"); }

  // Empties the log as it returns it, so a check covers just the calls since the last take.
  std::vector<std::string> take() {
    std::lock_guard l(m_);
    return std::exchange(calls_, {});
  }
  std::atomic<bool> running{false};

 private:
  void add(std::string c) {
    std::lock_guard l(m_);
    calls_.push_back(std::move(c));
  }
  std::mutex m_;
  std::vector<std::string> calls_;
};

class Engine : public AiFixture {
 protected:
  Engine() {
    a_ = std::make_shared<ScriptedRuntime>();
    b_ = std::make_shared<ScriptedRuntime>();
    weights_ = std::make_shared<RecordingWeights>();
  }
  std::unique_ptr<AiEngine> engine(bool phone = false) {
    AiEngineConfig config;
    // A rebuild returns the same runtime objects, so their unload counts carry on across rebuilds.
    // The lambda holds this, so an engine must not outlive the fixture.
    config.build_slots = [this](const std::shared_ptr<AiConditions>&) {
      ++builds_;
      AiSlots slots = null_slots();
      slots.slot_a = a_;
      slots.slot_b = b_;
      slots.embedding = embedding_;
      slots.summaries = true;
      return slots;
    };
    config.make_weights = [this](const EngineHooks&) { return weights_; };
    return std::make_unique<AiEngine>(std::move(config), phone);
  }

  class CountingEmbedding final : public EmbeddingRuntime {
   public:
    EmbeddingModelKey key() override { return {}; }
    AiCall<std::vector<std::vector<float>>> embed(const EmbedRequest&) override {
      return AiResult<std::vector<std::vector<float>>>{};
    }
    void unload() override { ++unloads; }
    std::atomic<int> unloads{0};
  };

  std::shared_ptr<ScriptedRuntime> a_, b_;
  std::shared_ptr<CountingEmbedding> embedding_ = std::make_shared<CountingEmbedding>();
  std::shared_ptr<RecordingWeights> weights_;
  std::atomic<int> builds_{0};
};

TEST_F(Engine, LifecycleStartsOnceAndNeverAfterShutdown) {
  auto e = engine();
  // The builder sets summaries and leaves triage as null_slots gave it, hence false, true, false.
  EXPECT_EQ(e->status(), (AiStatus{false, true, false}));
  EXPECT_EQ(e->embedding_weights(), WeightState::waiting(10, 20));
  EXPECT_EQ(e->triage_weights(), WeightState::not_supported());
  e->start(store_handle());
  const auto running = e->running_engine();
  ASSERT_NE(running, nullptr);
  e->start(store_handle());
  EXPECT_EQ(e->running_engine(), running);
  // Drops whatever start logged, so that the next list holds the shutdown calls alone.
  weights_->take();
  e->shutdown();
  // The order is checked too: the wanted flag is dropped and the download cancelled before the
  // installer is woken, and close comes last.
  EXPECT_EQ(weights_->take(), (std::vector<std::string>{"unwanted", "cancel", "wake", "close"}));
  EXPECT_EQ(a_->unloads, 1);
  EXPECT_EQ(b_->unloads, 1);
  EXPECT_EQ(embedding_->unloads, 1);
  // Starting after shutdown is ignored, and the pointer from the first start stays in place.
  e->start(store_handle());
  EXPECT_EQ(e->running_engine(), running);
  e->shutdown();  // once only
  EXPECT_EQ(a_->unloads, 1);
}

TEST_F(Engine, ShutdownWithoutStartStillClosesAndControlsNeedNoRunningEngine) {
  auto e = engine();
  e->input_seen();  // nothing: not running
  e->thread_in_view(7);
  EXPECT_EQ(e->running_engine(), nullptr);
  e->shutdown();
  EXPECT_EQ(a_->unloads, 1);
  EXPECT_EQ(embedding_->unloads, 1);
}

TEST_F(Engine, MemoryPressureUnloadsOnItsRisingEdgeOnly) {
  auto e = engine();
  // All three reports carry true in the third field. Only this first one is a change, so the
  // thermal changes after it must not unload again.
  e->power_changed({true, false, true, Thermal::nominal});
  ASSERT_TRUE(eventually([&] { return embedding_->unloads == 1 && a_->unloads == 1 && b_->unloads == 1; }));
  e->power_changed({true, false, true, Thermal::fair});
  e->power_changed({true, false, true, Thermal::nominal});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(a_->unloads, 1);
}

TEST_F(Engine, LeavingTheScreenUnloadsGenerationOnlyOnce) {
  auto e = engine();
  e->set_on_screen(false);
  e->set_on_screen(false);
  ASSERT_TRUE(eventually([&] { return a_->unloads == 1 && b_->unloads == 1; }));
  e->set_on_screen(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(a_->unloads, 1);
  // Leaving the screen unloads slots a and b but keeps the embedding runtime, unlike memory
  // pressure, which unloads all three.
  EXPECT_EQ(embedding_->unloads, 0);
  EXPECT_TRUE(e->state()->conditions()->on_screen());
}

TEST_F(Engine, DownloadsFollowThePowerRule) {
  auto e = engine();
  weights_->take();
  weights_->running = true;
  e->power_changed({false, false, false, Thermal::nominal});  // a computer on battery: the running download stops
  EXPECT_EQ(weights_->take(), (std::vector<std::string>{"cancel", "wake"}));
  e->power_changed({true, false, false, Thermal::nominal});
  EXPECT_EQ(weights_->take(), (std::vector<std::string>{"start", "wake"}));

  auto phone = engine(true);
  // Both engines share weights_, so calls logged while this one was built are dropped first.
  weights_->take();
  // The same report that cancelled the download on a computer starts it on a phone.
  phone->power_changed({false, false, false, Thermal::nominal});
  EXPECT_EQ(weights_->take(), (std::vector<std::string>{"start", "wake"}));
  phone->set_wanted(true);
  EXPECT_EQ(weights_->take(), (std::vector<std::string>{"wanted", "start", "wake"}));
}

TEST_F(Engine, RemovingModelsClearsUnloadsAndRebuildsTheSlots) {
  auto e = engine();
  weights_->take();
  const int before = builds_;
  e->remove_models();
  // The models are marked removed and unwanted and the download is cancelled before the clearing;
  // the installer is woken both before and after it.
  EXPECT_EQ(weights_->take(), (std::vector<std::string>{"removed", "unwanted", "cancel", "wake", "clear", "wake"}));
  EXPECT_EQ(builds_, before + 1);
  // Read without polling: the unloads must be done when remove_models returns.
  EXPECT_EQ(a_->unloads, 1);
  EXPECT_EQ(embedding_->unloads, 1);
}

TEST_F(Engine, InputAndThreadInViewTouchTheClockWhenRunning) {
  auto e = engine();
  e->start(store_handle());
  EXPECT_FALSE(store::last_clock(db_.store()).has_value());
  e->input_seen();
  EXPECT_EQ(store::last_clock(db_.store()), db_.now());
  // Moves time on so that the second touch can be told from the first; a null thread must still
  // touch the clock.
  db_.set_now(db_.now() + 500);
  e->thread_in_view(std::nullopt);
  EXPECT_EQ(store::last_clock(db_.store()), db_.now());
  e->shutdown();
}

}  // namespace
}  // namespace velmorant
