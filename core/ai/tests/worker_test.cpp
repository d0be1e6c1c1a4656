#include "velmorant/ai/worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/ai_fixture.hpp"
#include "velmorant/ai/engine.hpp"
#include "velmorant/ai/triage/triage_batch.hpp"
#include "velmorant/store/foundation/store.hpp"

namespace velmorant {
namespace {

using ai_testing::AiFixture;
using ai_testing::eventually;
using ai_testing::RecordingTrace;
using ai_testing::ScriptedRuntime;

// Polls until `done` holds; a test that never gets there fails after a generous limit.
// A kind of the summaries' code that counts its calls and can throw from `ready`.
class ProbeKind final : public WorkKind {
 public:
  std::uint8_t kind() override { return kSummaryKind; }
  std::uint32_t batch_size() override { return batch; }
  bool ready(const AiSnapshot&) override {
    ++readies;
    if (throw_in_ready) throw std::runtime_error("probe");
    return true;
  }
  bool prepare(RunContext&) override { return false; }
  Result<std::vector<WorkOutcome>> run(const std::vector<AiWorkItem>& items, RunContext&) override {
    seen.push_back(items.size());
    std::vector<WorkOutcome> out;
    for (std::size_t i = 0; i < items.size() && i < outcomes; ++i) out.push_back(WorkOutcome::of(WorkOutcome::Kind::gone));
    return out;
  }
  std::uint32_t batch = 1;
  std::size_t outcomes = 64;
  std::atomic<int> readies{0};
  std::atomic<bool> throw_in_ready{false};
  std::vector<std::size_t> seen;
};

class Worker : public AiFixture {
 protected:
  std::shared_ptr<AiWorker> worker(std::shared_ptr<AiEngineState> state, std::vector<std::shared_ptr<WorkKind>> kinds,
                                   std::shared_ptr<PlatformAiTrace> trace = nullptr) {
    return std::make_shared<AiWorker>(store_handle(), std::move(state), kinds, std::move(trace));
  }
  std::vector<std::shared_ptr<WorkKind>> engine_kinds() { return ai::engine::work_kinds({}); }
};

TEST_F(Worker, NothingToDoWaitsThirtySeconds) {
  auto w = worker(state_with(nullptr), engine_kinds());
  EXPECT_EQ(w->step(), (StepResult{false, 30000}));
}

TEST_F(Worker, RecentUserActivityWaitsForTheIdleRule) {
  auto runtime = std::make_shared<ScriptedRuntime>();
  const std::int64_t m = mail("a", "Please call me.");
  queue(m, "triage", 1);
  store::touch_clock(db_.store());
  db_.set_now(db_.now() + 1200);
  auto w = worker(state_with(runtime), engine_kinds());
  EXPECT_EQ(w->step(), (StepResult{false, 800}));
  EXPECT_EQ(runtime->choose_calls, 0);
}

TEST_F(Worker, UnconfiguredTriageGivesTheItemBackAndBacksTheKindOff) {
  const std::int64_t m = mail("a", "Please call me.");
  queue(m, "triage", 1);
  // The triage flag is set but slot A answers "not configured".
  auto w = worker(state_with(null_runtime()), engine_kinds());
  EXPECT_EQ(w->step(), (StepResult{true, 0}));
  EXPECT_EQ(work(m), (std::vector<std::string>{"triage|1|0|NULL"}));  // due again at once
  EXPECT_EQ(w->backoff_until(kTriageKind), db_.now() + 30000);
  db_.set_now(db_.now() + 20000);
  EXPECT_EQ(w->step(), (StepResult{false, 10000}));  // the backoff shortens the wait
  db_.set_now(db_.now() + 10000);
  EXPECT_EQ(w->step(), (StepResult{true, 0}));  // backoff over: the lane runs again
}

TEST_F(Worker, TriageBatchStoresTheModelDecisionAndTraces) {
  auto runtime = std::make_shared<ScriptedRuntime>(Scoring::Votes, GenModelKey{"llama.cpp", "tiny", std::nullopt});
  // Letters that mean act in orders 0 to 3.
  for (std::uint32_t letter : {0u, 3u, 2u, 1u}) runtime->add_choice(ChoiceOutcome::pick(letter));
  const std::int64_t m = mail("a", "Please sign the contract today.");
  queue(m, "triage", 1);
  auto trace = std::make_shared<RecordingTrace>();
  auto w = worker(state_with(runtime), engine_kinds(), trace);
  EXPECT_EQ(w->step(), (StepResult{true, 0}));
  EXPECT_EQ(runtime->choose_calls, 4);
  EXPECT_EQ(db_.rows_of("SELECT label, source, tier, model_ver, confidence FROM triage WHERE message_id = " + s(m)),
            (std::vector<std::string>{"act|model|1|llama.cpp/tiny/triage-v1|1.0"}));
  const auto reason = db_.text_of("SELECT reason FROM triage WHERE message_id = " + s(m));
  ASSERT_TRUE(reason);
  EXPECT_TRUE(reason->starts_with("routed|You have never written to this sender.")) << *reason;
  EXPECT_TRUE(work(m).empty());
  EXPECT_EQ(trace->taken(), (std::vector<std::string>{"start 0 1", "end 0 1"}));
  EXPECT_EQ(w->step(), (StepResult{false, 30000}));
}

TEST_F(Worker, ARuntimeAnsweringFromItsOwnThreadIsWaitedFor) {
  auto runtime = std::make_shared<ScriptedRuntime>(Scoring::Logits, GenModelKey{"llama.cpp", "tiny", std::nullopt});
  runtime->answer_later = true;
  // Rotated back to split order, each order scores act highest.
  for (std::uint32_t letter : {0u, 3u, 2u, 1u}) {
    std::vector<float> scores(4, 0.1f);
    scores[letter] = 0.7f;
    runtime->add_scores(scores);
  }
  const std::int64_t m = mail("a", "Please sign the contract today.");
  queue(m, "triage", 1);
  auto w = worker(state_with(runtime), engine_kinds());
  EXPECT_EQ(w->step(), (StepResult{true, 0}));
  EXPECT_EQ(runtime->score_calls, 4);
  EXPECT_EQ(db_.rows_of("SELECT label, source, tier, model_ver FROM triage WHERE message_id = " + s(m)),
            (std::vector<std::string>{"act|model|2|llama.cpp/tiny/triage-v1"}));
  EXPECT_TRUE(work(m).empty());
}

TEST_F(Worker, TriageBatchGivesOneOutcomePerItemInOrder) {
  auto runtime = std::make_shared<ScriptedRuntime>(Scoring::Logits);
  runtime->add_scores(std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f});
  const std::int64_t a = mail("a", "One");
  const std::int64_t b = mail("b", "Two");
  auto state = state_with(runtime);
  const AiSnapshot snapshot = engine::snapshot(*state);
  RunContext context{nullptr, db_.store(), snapshot, false};
  triage::TriageKind kind;
  const std::vector<AiWorkItem> items = {{a, AiWorkTask::Triage, 0, 1}, {9999, AiWorkTask::Triage, 0, 1},
                                         {b, AiWorkTask::Triage, 0, 1}};
  const auto outcomes = triage::run_batch(kind, items, context);
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].kind, WorkOutcome::Kind::save);
  EXPECT_EQ(outcomes[1].kind, WorkOutcome::Kind::gone);
  EXPECT_EQ(outcomes[2].kind, WorkOutcome::Kind::save);
}

TEST_F(Worker, TriageErrorsMapToOutcomes) {
  struct Case {
    const char* name;
    AiError error;
    int errors_after;  // orders answered before the error
    WorkOutcome::Kind want;
    bool row;
  };
  const Case cases[] = {
      {"rate limited on order 1", AiError::rate_limited(), 1, WorkOutcome::Kind::rate_limited, false},
      {"unsupported", AiError::unsupported(), 0, WorkOutcome::Kind::failed, false},
      {"failed", AiError::failed("boom"), 2, WorkOutcome::Kind::failed, false},
      {"too long on order 0", AiError::too_long(), 0, WorkOutcome::Kind::save, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto runtime = std::make_shared<ScriptedRuntime>(Scoring::Votes);
    for (int i = 0; i < c.errors_after; ++i) runtime->add_choice(ChoiceOutcome::pick(0));
    runtime->add_choice(std::unexpected(c.error));
    const std::int64_t m = mail("m" + s(++n), "Body");
    auto state = state_with(runtime);
    const AiSnapshot snapshot = engine::snapshot(*state);
    RunContext context{nullptr, db_.store(), snapshot, false};
    triage::TriageKind kind;
    auto outcomes = triage::run_batch(kind, {{m, AiWorkTask::Triage, 0, 1}}, context);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, c.want);
    EXPECT_EQ(runtime->choose_calls, c.errors_after + 1);  // never asked after the error
    if (c.row) {
      auto done = db_.write([&](WriteTx& tx) { return outcomes[0].write(tx); });
      ASSERT_TRUE(done);
      const auto reason = db_.text_of("SELECT label || ' ' || reason FROM triage WHERE message_id = " + s(m));
      ASSERT_TRUE(reason);
      EXPECT_TRUE(reason->starts_with("unsure too_long|")) << *reason;
    }
  }
}

TEST_F(Worker, OutcomesShorterThanTheBatchLeaveTheRestClaimed) {
  auto probe = std::make_shared<ProbeKind>();
  probe->batch = 0;  // counts as 1
  auto w = worker(state_with(nullptr, {std::make_shared<ScriptedRuntime>()}), {probe});
  const std::int64_t a = mail("a", "One");
  queue(a, "summarize", 2);
  EXPECT_EQ(w->step(), (StepResult{true, 0}));
  EXPECT_EQ(probe->seen, (std::vector<std::size_t>{1}));
  EXPECT_TRUE(work(a).empty());  // gone removes the task

  probe->batch = 100;  // at most 64
  probe->outcomes = 1;
  const std::int64_t b = mail("b", "Two");
  const std::int64_t c = mail("c", "Three");
  queue(b, "summarize", 2);
  queue(c, "summarize", 2);
  EXPECT_EQ(w->step(), (StepResult{true, 0}));
  EXPECT_EQ(probe->seen.back(), 2u);
  // The newest received first: one finished, the other keeps its claim and retry delay.
  const auto rest_b = work(b), rest_c = work(c);
  EXPECT_EQ(rest_b.size() + rest_c.size(), 1u);
  const auto& rest = rest_b.empty() ? rest_c : rest_b;
  EXPECT_EQ(rest, (std::vector<std::string>{"summarize|2|1|60000"}));
}

TEST_F(Worker, ThreadInViewOnBatteryPromotesOnceAndTakesOnlyItsSummaries) {
  auto probe = std::make_shared<ProbeKind>();
  auto state = state_with(nullptr, {std::make_shared<ScriptedRuntime>()});
  state->conditions()->replace_power({false, false, false, Thermal::nominal});
  auto w = worker(state, {probe});
  const std::int64_t shown = mail("a", "In view");
  const std::int64_t other = mail("b", "Not in view");
  queue(other, "summarize", 2);
  EXPECT_EQ(w->step(), (StepResult{false, 30000}));  // on battery lane 2 is for the thread in view only
  w->set_thread_in_view(thread_of(shown));
  EXPECT_EQ(w->step(), (StepResult{true, 0}));  // promoted, then taken
  EXPECT_TRUE(work(shown).empty());
  EXPECT_EQ(work(other), (std::vector<std::string>{"summarize|2|0|NULL"}));
  EXPECT_EQ(w->step(), (StepResult{false, 30000}));
}

TEST_F(Worker, ThreadWakesStopsAndSurvivesAFailingStep) {
  auto probe = std::make_shared<ProbeKind>();
  auto state = state_with(nullptr, {std::make_shared<ScriptedRuntime>()});
  auto running = std::make_shared<RunningEngine>(worker(state, {probe}));
  running->start_thread();
  running->start_thread();  // already running: changes nothing
  ASSERT_TRUE(eventually([&] { return probe->readies >= 1; }));
  // A store wake ends the 30 s wait at once.
  const std::int64_t m = mail("a", "Body");
  queue(m, "summarize", 2);
  db_.exec("UPDATE ai_work SET attempts = 0");  // any write; the wake below is what counts
  ai_engine::wake_worker(*running);
  ASSERT_TRUE(eventually([&] { return probe->readies >= 2; }));
  // A step that throws ends neither the thread nor the process.
  probe->throw_in_ready = true;
  const int before = probe->readies;
  ai_engine::wake_worker(*running);
  ASSERT_TRUE(eventually([&] { return probe->readies > before; }));
  probe->throw_in_ready = false;
  const int after = probe->readies;
  ai_engine::wake_worker(*running);
  ASSERT_TRUE(eventually([&] { return probe->readies > after; }));
  running->stop();  // ends the wait and joins
  running->start_thread();  // stopped: starts nothing
  const int stopped = probe->readies;
  ai_engine::wake_worker(*running);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(probe->readies, stopped);
}

}  // namespace
}  // namespace velmorant
