/*
 * Checks how the answer of a language model or an embedding model reaches a search session, or
 * becomes an error that leaves the session alone. Each test sets the text with refine, starts
 * read_with_model or search_by_meaning on a scripted model, and polls the operation it gets back.
 * Snapshots taken before and after show by their generation and query whether the session changed.
 * The scripted models keep the requests they receive, so a test can also show that a model was
 * asked once or not at all.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/core_fixture.hpp"
#include "velmorant/ffi/core.hpp"
#include "velmorant/ffi/search/search_session.hpp"

namespace velmorant {
namespace {

using core_testing::CoreFixture;

// A language model whose one answer is set by the test: given at once, or held until the test
// completes it (as a model running on a thread of its own does).
class OneAnswerModel final : public ModelRuntime {
 public:
  // With hold false, generate returns the answer at once; with hold true, the call stays open
  // until the test calls answer().
  explicit OneAnswerModel(AiResult<GenOutcome> answer, bool hold = false) : answer_(std::move(answer)), hold_(hold) {}

  GenCaps caps() override { return {4096, Scoring::Votes}; }
  GenModelKey model_key() override { return {"test", "one-answer", std::nullopt}; }
  AiCall<GenOutcome> generate(const GenRequest& request) override {
    // Recorded before hold_ is looked at, so a request counts even while its answer is still
    // outstanding.
    requests.push_back(request);
    if (!hold_) return answer_;
    // The pending call has two ends: the caller gets the call, and the completer stays in held for
    // answer() to use. A second held request would replace the first completer, so a model is good
    // for one held call at a time.
    auto [call, done] = pending_call<GenOutcome>();
    held.emplace(std::move(done));
    return std::move(call);
  }
  // This and choose refuse, so a reading gets the scripted answer only by way of generate.
  AiCall<std::vector<float>> score_options(const ChatPrompt&, const std::vector<std::string>&) override {
    return std::unexpected(AiError::unsupported());
  }
  AiCall<ChoiceOutcome> choose(const ChatPrompt&, const std::vector<std::string>&) override {
    return std::unexpected(AiError::unsupported());
  }
  void unload() override {}
  // Dereferences held, so a held generate must have run first.
  void answer() { held->complete(answer_); }

  std::vector<GenRequest> requests;
  // Empty until generate runs with hold_ set.
  std::optional<Completer<AiResult<GenOutcome>>> held;

 private:
  AiResult<GenOutcome> answer_;
  bool hold_ = false;
};

// Gives the same answer to each request at once; it has no way to hold one back. The kept requests
// let a test check which texts were sent.
class OneAnswerEmbedding final : public EmbeddingRuntime {
 public:
  explicit OneAnswerEmbedding(AiResult<std::vector<std::vector<float>>> answer) : answer_(std::move(answer)) {}
  EmbeddingModelKey key() override { return {"test", "one-answer", "1", kEmbeddingDims}; }
  AiCall<std::vector<std::vector<float>>> embed(const EmbedRequest& request) override {
    requests.push_back(request);
    return answer_;
  }
  void unload() override {}

  std::vector<EmbedRequest> requests;

 private:
  AiResult<std::vector<std::vector<float>>> answer_;
};

// A JSON reading of the model in the reader's ten keys.
std::string model_answer(const std::string& words, const std::string& from) {
  // Both arguments are pasted in unquoted, so they must be JSON arrays already, such as ["tom"].
  // The other eight keys hold empty, null or false values, so two "[]" arguments make a
  // well-formed reading that says nothing.
  return R"({"words":)" + words + R"(,"from":)" + from +
         R"(,"to":[],"subject":[],"attachment":false,"file":null,"when":null,"folder":null,"unread":null,"flagged":false})";
}

// Polls once; the operation is expected to be finished by then.
template <class R>
R poll_ready(Operation<R>& operation) {
  auto result = operation.poll(Waker{});
  EXPECT_TRUE(result.has_value()) << "the operation is still waiting";
  // An unfinished operation has already failed the test above; returning an error here keeps the
  // caller from reading an empty optional.
  return result ? std::move(*result) : R(std::unexpected(CoreError::store("not ready")));
}

class ModelReadingsTest : public CoreFixture {
 protected:
  void SetUp() override {
    account_ = seed_demo();
    auto opened = core_->search(account_, "", {}, 0);
    // A fatal failure in SetUp keeps the test body from running, so no test uses a null session_.
    ASSERT_TRUE(opened) << opened.error().message;
    session_ = *opened;
  }
  SearchReading refine(const std::string& text) {
    // The ASSERT macros need a function returning void, so a failed refine is reported with EXPECT
    // and an empty reading goes back to the test.
    auto reading = session_->refine(text, {}, 0);
    EXPECT_TRUE(reading) << (reading ? "" : reading.error().message);
    return reading ? *reading : SearchReading{};
  }

  std::int64_t account_ = 0;
  std::shared_ptr<SearchSession> session_;
};

// Only a missing model keeps a kind of its own, NotConfigured; the other outcomes become
// InvalidArgument. A refusal, text that is not JSON and a reading with nothing in it all end in
// the same message.
TEST_F(ModelReadingsTest, AModelReadingFailsWithTheInterfaceErrorOfEachModelOutcome) {
  struct Case {
    const char* name;
    AiResult<GenOutcome> answer;
    CoreError::Kind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no model", std::unexpected(AiError::not_configured("no model available")), CoreError::Kind::NotConfigured,
       "no model available"},
      {"busy", std::unexpected(AiError::rate_limited()), CoreError::Kind::InvalidArgument, "the model is busy"},
      {"prompt too long", std::unexpected(AiError::too_long()), CoreError::Kind::InvalidArgument,
       "the search is too long"},
      {"failed", std::unexpected(AiError::failed("socket closed")), CoreError::Kind::InvalidArgument,
       "failed: socket closed"},
      {"refused", GenOutcome::refusal(), CoreError::Kind::InvalidArgument, "the model's answer was not a search"},
      {"not json", GenOutcome::answer("contract from tom"), CoreError::Kind::InvalidArgument,
       "the model's answer was not a search"},
      {"empty reading", GenOutcome::answer(model_answer("[]", "[]")), CoreError::Kind::InvalidArgument,
       "the model's answer was not a search"},
  };
  // One session serves all the cases. That works because a failed reading must leave it as it was,
  // which each pass checks against its own snapshot.
  refine("contract mail tom sent");
  for (const auto& c : cases) {
    const auto before = session_->snapshot();
    auto model = std::make_shared<OneAnswerModel>(c.answer);
    auto reading = read_with_model(session_, model);
    const auto result = poll_ready(reading);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, c.kind) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name;
    // Exactly one request: a failed answer is not asked for again.
    EXPECT_EQ(model->requests.size(), 1u) << c.name;
    EXPECT_EQ(session_->snapshot().generation, before.generation) << c.name;
    EXPECT_EQ(session_->snapshot().query, before.query) << c.name;
  }
}

// The user typed -tom and the model answers with the single word "tom". Nothing else is in the
// reading, so it is refused as adding nothing, and the generation stays put.
TEST_F(ModelReadingsTest, AReadingOfOnlyWhatTheUserExcludedIsRefusedAndChangesNothing) {
  refine("contract -tom");
  const auto before = session_->snapshot();
  auto model = std::make_shared<OneAnswerModel>(GenOutcome::answer(model_answer(R"(["tom"])", "[]")));
  auto reading = read_with_model(session_, model);
  const auto result = poll_ready(reading);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, CoreError::Kind::InvalidArgument);
  EXPECT_EQ(result.error().message, "the model read nothing the rules hadn't");
  EXPECT_EQ(session_->snapshot().generation, before.generation);
  EXPECT_FALSE(session_->snapshot().model_reading);
}

// The scripted answer would be a usable reading, so the refusal can come only from the blank text,
// and the empty request list shows it came before the model was asked.
TEST_F(ModelReadingsTest, AnEmptySearchIsRefusedWithoutAskingTheModel) {
  refine("   ");
  auto model = std::make_shared<OneAnswerModel>(GenOutcome::answer(model_answer(R"(["contract"])", "[]")));
  auto reading = read_with_model(session_, model);
  const auto result = poll_ready(reading);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "the search is empty");
  EXPECT_TRUE(model->requests.empty());
}

TEST_F(ModelReadingsTest, TheModelsReadingBecomesTheSessionsQueryWhenItArrives) {
  const auto typed = refine("contract mail tom sent");
  const auto before = session_->snapshot();
  auto model = std::make_shared<OneAnswerModel>(GenOutcome::answer(model_answer(R"(["contract"])", R"(["tom"])")),
                                                /*hold=*/true);
  auto reading = read_with_model(session_, model);
  // This poll has to come before answer(): it shows the operation waiting, and the check below
  // confirms that the request was made, so held is filled.
  EXPECT_FALSE(reading.poll(Waker{}).has_value());  // the model has not answered yet
  ASSERT_EQ(model->requests.size(), 1u);
  EXPECT_EQ(model->requests[0].max_tokens, 200u);
  model->answer();
  const auto result = poll_ready(reading);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(result->read_by_model);
  EXPECT_FALSE(result->superseded);
  // An accepted reading moves the generation on by exactly one step.
  EXPECT_EQ(session_->snapshot().generation, before.generation + 1);
  EXPECT_EQ(session_->snapshot().query.from, (std::vector<std::string>{"tom"}));
  ASSERT_FALSE(result->chips.empty());
  // Chips made from the model's reading start at kModelChipBase or above.
  EXPECT_GE(result->chips.front().start, kModelChipBase);
  EXPECT_NE(result->chips, typed.chips);
}

TEST_F(ModelReadingsTest, AReadingThatArrivesAfterTheUserTypedOnIsSupersededAndKeepsTheNewText) {
  refine("contract mail tom sent");
  auto model = std::make_shared<OneAnswerModel>(GenOutcome::answer(model_answer(R"(["contract"])", R"(["tom"])")),
                                                /*hold=*/true);
  auto reading = read_with_model(session_, model);
  EXPECT_FALSE(reading.poll(Waker{}).has_value());
  // Typing between the request and its answer is what makes the reading stale. The snapshot is
  // taken after this line, so the later checks compare with the "invoice" state and not with the
  // first text.
  refine("invoice");
  const auto typed_on = session_->snapshot();
  model->answer();
  const auto result = poll_ready(reading);
  // A superseded reading is a success with a flag set, not an error.
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(result->superseded);
  EXPECT_EQ(session_->snapshot().generation, typed_on.generation);
  EXPECT_EQ(session_->snapshot().query, typed_on.query);
  EXPECT_FALSE(session_->snapshot().model_reading);
}

// "ok" has two characters, one too few. "from:tom" is longer, but it is all sender filter and
// leaves no words. The empty scripted answer is never used, since no request is made.
TEST_F(ModelReadingsTest, MatchingByMeaningNeedsThreeCharactersOfWords) {
  for (const std::string text : {"", "ok", "from:tom"}) {
    refine(text);
    auto embedding = std::make_shared<OneAnswerEmbedding>(std::vector<std::vector<float>>{});
    auto meaning = search_by_meaning(session_, embedding);
    const auto result = poll_ready(meaning);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().kind, CoreError::Kind::InvalidArgument) << text;
    EXPECT_EQ(result.error().message, "the query has no words to match by meaning") << text;
    EXPECT_TRUE(embedding->requests.empty()) << text;
  }
}

// A missing model again gives NotConfigured, but here the other failures become Store errors,
// where a reading by the language model gives InvalidArgument. A failure's own text follows a
// prefix: "out of memory" becomes "runtime failed: out of memory".
TEST_F(ModelReadingsTest, MatchingByMeaningFailsWithTheInterfaceErrorOfTheEmbeddingModel) {
  struct Case {
    AiError error;
    CoreError::Kind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {AiError::not_configured("no model available"), CoreError::Kind::NotConfigured, "no model available"},
      {AiError::rate_limited(), CoreError::Kind::Store, "rate limited"},
      {AiError::failed("out of memory"), CoreError::Kind::Store, "runtime failed: out of memory"},
  };
  refine("contract");
  for (const auto& c : cases) {
    auto embedding = std::make_shared<OneAnswerEmbedding>(std::unexpected(c.error));
    auto meaning = search_by_meaning(session_, embedding);
    const auto result = poll_ready(meaning);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().kind, c.kind) << c.message;
    EXPECT_EQ(result.error().message, c.message);
  }
}

TEST_F(ModelReadingsTest, MatchingByMeaningEmbedsTheQueryWordsAndLeavesTheQueryAsItWas) {
  const auto typed = refine("contract from:tom");
  const auto before = session_->snapshot();
  // A vector of the length that key() reports, with a single 1 in it, so its norm is 1 and not 0.
  std::vector<float> vector(kEmbeddingDims, 0.0F);
  vector[0] = 1.0F;
  auto embedding = std::make_shared<OneAnswerEmbedding>(std::vector<std::vector<float>>{vector});
  auto meaning = search_by_meaning(session_, embedding);
  const auto result = poll_ready(meaning);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_EQ(embedding->requests.size(), 1u);
  // Only the free word is embedded; from:tom remains a filter and is not sent to the model.
  EXPECT_EQ(embedding->requests[0].texts, (std::vector<std::string>{"contract"}));
  EXPECT_TRUE(embedding->requests[0].query);
  EXPECT_FALSE(result->superseded);
  EXPECT_EQ(result->chips, typed.chips);
  // Unlike an accepted model reading, a successful match by meaning does not advance the
  // generation.
  EXPECT_EQ(session_->snapshot().generation, before.generation);
  EXPECT_EQ(session_->snapshot().query, before.query);
}

}  // namespace
}  // namespace velmorant
