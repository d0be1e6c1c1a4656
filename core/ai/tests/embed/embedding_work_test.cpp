// The embedding work kind against a real store: registration, the text each message is embedded
// as, the outcomes and their writes, a changed model key, the retiring passes and the idle unload.
#include <gtest/gtest.h>

#include "support/ai_fixture.hpp"
#include "velmorant/ai/ai_jobs.hpp"
#include "velmorant/ai/embed/embedding_work.hpp"
#include "velmorant/store/ai/embedding_reads.hpp"

namespace velmorant::ai::embed {
namespace {

using namespace std::chrono_literals;

// Answers one vector per text (or what the test says) and records each request.
class FakeEmbedding final : public EmbeddingRuntime {
 public:
  // Tests change this key to act out a new model; the 768 matches the length of the vectors
  // returned below.
  EmbeddingModelKey model{"fake", "model", "v1", 768};
  std::optional<AiError> error;
  // When set, the number of vectors returned whatever the number of texts, to act out a runtime
  // that answers too few.
  std::optional<size_t> answer_count;
  std::vector<EmbedRequest> requests;
  int unloads = 0;

  EmbeddingModelKey key() override { return model; }
  AiCall<std::vector<std::vector<float>>> embed(const EmbedRequest& r) override {
    // Recorded before the error check, so requests that fail are counted as well.
    requests.push_back(r);
    if (error) return std::unexpected(*error);
    std::vector<float> unit(768, 0.0f);
    unit[0] = 1.0f;
    return std::vector<std::vector<float>>(answer_count.value_or(r.texts.size()), unit);
  }
  void unload() override { ++unloads; }
};

class EmbeddingWorkTest : public ai_testing::AiFixture {
 protected:
  // The work reads the time through this function, so a test moves the clock by changing now_ and
  // never has to sleep.
  EmbeddingWorkTest() : work_([this] { return now_; }) {
    runtime_ = std::make_shared<FakeEmbedding>();
    snapshot_ = null_slots();
    snapshot_.embedding = runtime_;
    snapshot_.embeddings = true;
  }

  // The snapshot is handed over anew for each call, and battery power is the only condition the
  // tests vary.
  RunContext context(bool on_battery = false) { return RunContext{nullptr, db_.store(), snapshot_, on_battery}; }
  AiWorkItem item(std::int64_t message) { return {message, AiWorkTask::Embed, 4, 1}; }

  // Runs the items and writes their outcomes back as the worker does.
  std::vector<WorkOutcome::Kind> run(const std::vector<AiWorkItem>& items, bool on_battery = false) {
    // Outcomes come back in the order of the items, one for each, which is what lets them be
    // paired by index below.
    auto ctx = context(on_battery);
    auto outcomes = work_.run(items, ctx);
    EXPECT_TRUE(outcomes.has_value());
    std::vector<WorkOutcome::Kind> kinds;
    std::vector<std::pair<AiWorkItem, WorkOutcome>> pairs;
    for (size_t i = 0; i < outcomes->size(); ++i) {
      // The kind is read before the outcome is moved into the pair for writing.
      kinds.push_back((*outcomes)[i].kind);
      pairs.emplace_back(items[i], std::move((*outcomes)[i]));
    }
    // Without this write no vector would reach the store and no queued work would be cleared, so
    // later checks would see nothing.
    EXPECT_TRUE(ai::jobs::finish(db_.store(), std::move(pairs)).has_value());
    return kinds;
  }
  // True means that the call did a retiring pass and should be repeated; false means nothing is
  // left to do.
  bool prepare() {
    auto ctx = context();
    return work_.prepare(ctx);
  }
  // Counts the vectors of the active model only. No registered model and a failed read both give
  // 0.
  std::uint64_t vectors() {
    auto model = read::active_embedding_model(db_.store());
    if (!model || !*model) return 0;
    return read::vector_count(db_.store(), **model).value_or(0);
  }

  std::chrono::steady_clock::time_point now_{};
  std::shared_ptr<FakeEmbedding> runtime_;
  AiSnapshot snapshot_;
  EmbeddingWork work_;
};

// Trimming covers Unicode spaces such as U+00A0 and U+2003, not only ASCII. The ". " is added only
// when both parts have text, and two blank parts give no text at all.
TEST(EmbeddingText, TrimsAndJoins) {
  struct Case {
    std::optional<std::string> subject;
    std::string body;
    std::optional<std::string> text;
  } cases[] = {
      {"  Plan \u00A0", "", "Plan"},
      {"Plan", " \n Body here.\t", "Plan. Body here."},
      {std::nullopt, "Body", "Body"},
      {" ", "\u2003\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(embedding_text(c.subject, c.body), c.text) << c.body;
}

TEST_F(EmbeddingWorkTest, RegistersThenEmbedsEachMessageAsADocument) {
  const auto a = mail("a1", "The body", "  Lunch ");
  const auto b = mail("b1", "   ", "Only subject");
  const auto c = mail("c1", "  ", " ");
  for (auto m : {a, b, c}) queue(m, "embed", 5);
  // The four items are a message with both parts, one with only a subject, one that is blank, and
  // an id that is not in the store.
  const std::vector<AiWorkItem> items{item(a), item(b), item(c), item(999999)};

  // Nothing registered yet: not configured, the runtime is not asked.
  EXPECT_EQ(run(items), std::vector<WorkOutcome::Kind>(4, WorkOutcome::Kind::not_configured));
  EXPECT_TRUE(runtime_->requests.empty());

  // The first registration finds no older model to retire, so no further pass is asked for.
  EXPECT_FALSE(prepare());
  using K = WorkOutcome::Kind;
  EXPECT_EQ(run(items, true), (std::vector<K>{K::save, K::save, K::gone, K::gone}));
  ASSERT_EQ(runtime_->requests.size(), 1u);
  // Both messages go out in one request. The blank and missing ones are left out of it but keep
  // their places in the outcomes.
  EXPECT_EQ(runtime_->requests[0].texts, (std::vector<std::string>{"Lunch. The body", "Only subject"}));
  EXPECT_FALSE(runtime_->requests[0].query);
  EXPECT_EQ(runtime_->requests[0].priority, WorkPriority::Background);  // on battery
  EXPECT_EQ(vectors(), 2u);
  EXPECT_TRUE(work(a).empty());
  // A message that ends as gone loses its queued work as well, so it is not tried again.
  EXPECT_TRUE(work(c).empty());
}

// Each row sets what the runtime says for two messages with text and one without. An error applies
// to both messages sent, and the blank one is gone in every case because it was never sent. With
// one vector for two texts the first is saved and the second fails.
TEST_F(EmbeddingWorkTest, RuntimeAnswersBecomeOutcomes) {
  const auto a = mail("a1", "one"), b = mail("b1", "two");
  const auto gone = mail("g1", " ", " ");
  ASSERT_FALSE(prepare());
  using K = WorkOutcome::Kind;
  struct Case {
    std::optional<AiError> error;
    std::optional<size_t> answers;
    std::vector<K> want;
  } cases[] = {
      {AiError::rate_limited(), std::nullopt, {K::rate_limited, K::rate_limited, K::gone}},
      {AiError::not_configured("off"), std::nullopt, {K::not_configured, K::not_configured, K::gone}},
      {AiError::too_long(), std::nullopt, {K::failed, K::failed, K::gone}},
      {std::nullopt, 1, {K::save, K::failed, K::gone}},
  };
  for (const Case& c : cases) {
    runtime_->error = c.error;
    runtime_->answer_count = c.answers;
    auto ctx = context();
    // Calls the work directly instead of the helper, so nothing is written and each case starts
    // from the same store.
    auto out = work_.run({item(a), item(b), item(gone)}, ctx);
    ASSERT_TRUE(out.has_value());
    std::vector<K> kinds;
    for (auto& o : *out) kinds.push_back(o.kind);
    EXPECT_EQ(kinds, c.want);
  }
  EXPECT_EQ(runtime_->requests.back().priority, WorkPriority::Utility);
}

TEST_F(EmbeddingWorkTest, ANewModelKeyRegistersAgainAndRetiresTheOldVectors) {
  const auto a = mail("a1", "one"), b = mail("b1", "two");
  ASSERT_FALSE(prepare());
  using K = WorkOutcome::Kind;
  ASSERT_EQ(run({item(a), item(b)}), (std::vector<K>{K::save, K::save}));
  ASSERT_EQ(vectors(), 2u);

  // Changing one field of the key is enough to make it another model. Until prepare has registered
  // it, a batch is turned away, so vectors of two models are never mixed.
  runtime_->model.runtime = "fake-2";
  EXPECT_EQ(run({item(a)}), (std::vector<K>{K::not_configured}));
  // Registering the new key starts the retiring passes: vectors dropped (and their messages
  // queued again), then the old model's row, then nothing more.
  EXPECT_TRUE(prepare());
  EXPECT_TRUE(prepare());
  EXPECT_FALSE(prepare());
  EXPECT_FALSE(prepare());
  EXPECT_EQ(vectors(), 0u);
  EXPECT_EQ(work(a).size(), 1u);
  EXPECT_EQ(run({item(a), item(b)}), (std::vector<K>{K::save, K::save}));
  // Both messages have a vector again, now under the new model, which had none just before this
  // batch.
  EXPECT_EQ(vectors(), 2u);
}

TEST_F(EmbeddingWorkTest, UnloadsAfterTwoIdleMinutes) {
  const auto a = mail("a1", "one");
  ASSERT_FALSE(prepare());
  run({item(a)});
  // One second short of the limit the runtime stays loaded; the next second reaches it exactly,
  // and that is enough to unload.
  now_ += kIdleUnload - 1s;
  EXPECT_FALSE(prepare());
  EXPECT_EQ(runtime_->unloads, 0);
  now_ += 1s;
  EXPECT_FALSE(prepare());
  EXPECT_EQ(runtime_->unloads, 1);
  now_ += 10min;
  EXPECT_FALSE(prepare());  // nothing used since: no second unload
  EXPECT_EQ(runtime_->unloads, 1);

  // A batch with nothing to embed leaves the last use alone.
  const auto gone = mail("g1", " ", " ");
  // If this batch counted as a use, the ten minutes that follow would bring a second unload.
  run({item(gone)});
  now_ += 10min;
  EXPECT_FALSE(prepare());
  EXPECT_EQ(runtime_->unloads, 1);
}

}  // namespace
}  // namespace velmorant::ai::embed
