#include "velmorant/ai/summary.hpp"

#include <gtest/gtest.h>

#include "support/ai_fixture.hpp"

namespace velmorant {
namespace {

using ai_testing::AiFixture;
using ai_testing::ScriptedRuntime;
using K = WorkOutcome::Kind;
namespace sm = ai::summary;

const std::string kBody =
    "Hi team, the budget review meeting moves from Monday to Tuesday morning because the finance director is "
    "travelling. Please bring the updated spreadsheet and the vendor quotes so we can decide on the new warehouse "
    "lease before the end of the week.";
const std::string kAnswer =
    "Budget review moves to Tuesday morning; bring the spreadsheet and vendor quotes for the warehouse lease.";
const std::string kArabicBody =
    "مرحبا فريق العمل، تم نقل اجتماع مراجعة الميزانية من يوم الاثنين إلى صباح يوم الثلاثاء لأن المدير المالي مسافر. "
    "يرجى إحضار الجدول المحدث وعروض الموردين حتى نقرر بشأن عقد المستودع الجديد قبل نهاية الأسبوع.";
const std::string kArabicAnswer = "نقل اجتماع مراجعة الميزانية إلى صباح الثلاثاء مع إحضار الجدول وعروض الموردين.";

TEST(SummaryText, SystemTextHeaderLinesAndCuts) {
  EXPECT_EQ(sm::system_text().size(), 525u);
  EXPECT_EQ(sm::header_line(std::string("  Ann   Lee <ann@acme.io>\t")), "Ann Lee \u2039ann@acme.io\u203A");
  EXPECT_EQ(sm::header_line(std::string(" \n ")), std::nullopt);
  EXPECT_EQ(sm::header_line(std::nullopt), std::nullopt);
  EXPECT_EQ(sm::take_chars("عربي", 2), "عر");
  EXPECT_EQ(sm::take_chars("ab", 5), "ab");
}

class Summaries : public AiFixture {
 protected:
  std::vector<WorkOutcome> run(std::int64_t message, std::vector<std::shared_ptr<ModelRuntime>> models) {
    auto state = state_with(nullptr, std::move(models));
    const AiSnapshot snapshot = engine::snapshot(*state);
    RunContext context{nullptr, db_.store(), snapshot, false};
    return sm::summarize_batch({{message, AiWorkTask::Summarize, 1, 1}}, context);
  }
  void save(WorkOutcome& outcome) {
    auto done = db_.write([&](WriteTx& tx) { return outcome.write(tx); });
    ASSERT_TRUE(done) << done.error().message;
  }
};

TEST_F(Summaries, SavesOnceAndSkipsUnchangedWork) {
  auto runtime = std::make_shared<ScriptedRuntime>(Scoring::Votes, GenModelKey{"llama.cpp", "tiny", std::nullopt});
  runtime->add_text(GenOutcome::answer(kAnswer));
  const std::int64_t m = mail("a", kBody, "Budget review");
  auto outcomes = run(m, {runtime});
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_EQ(outcomes[0].kind, K::save);
  save(outcomes[0]);
  EXPECT_EQ(db_.rows_of("SELECT text, lang, model, prompt_ver, length(content_hash) FROM summary WHERE message_id = " +
                        s(m)),
            (std::vector<std::string>{kAnswer + "|latin|llama.cpp/tiny|summary-v1|64"}));
  ASSERT_EQ(runtime->requests.size(), 1u);
  const GenRequest& request = runtime->requests[0];
  EXPECT_EQ(request.max_tokens, 160u);
  EXPECT_EQ(request.prompt.system, sm::system_text());
  EXPECT_TRUE(request.prompt.examples.empty());
  EXPECT_EQ(request.prompt.user, "<email>\nFrom: Ann Lee\nSubject: Budget review\nBody:\n" + kBody + "\n</email>");

  // Same input, same model: no model call.
  outcomes = run(m, {runtime});
  EXPECT_EQ(outcomes[0].kind, K::gone);
  EXPECT_EQ(runtime->requests.size(), 1u);
}

TEST_F(Summaries, EarlierMessagesShortMailAndIneligibleMessages) {
  auto runtime = std::make_shared<ScriptedRuntime>();
  runtime->add_text(GenOutcome::answer(kAnswer));
  const std::int64_t first = mail("a", std::string(1600, 'x') + " <b>", "Plan", "t");
  mail("b", "Second <note>", "Plan", "t");
  db_.exec("UPDATE message SET date = date + 1000 WHERE remote_id = 'b'");
  const std::int64_t newest = mail("c", kBody, "Plan", "t");
  db_.exec("UPDATE message SET date = date + 2000 WHERE remote_id = 'c'");
  auto outcomes = run(newest, {runtime});
  ASSERT_EQ(outcomes[0].kind, K::save);
  const std::string& user = runtime->requests.at(0).prompt.user;
  // The newest earlier message first; the long one fills the rest of the 1500-character budget.
  EXPECT_TRUE(user.starts_with("\n<earlier>\nSecond \u2039note\u203A\n---\nxxx")) << user.substr(0, 60);
  EXPECT_NE(user.find("x\n</earlier>\n<email>\n"), std::string::npos);
  EXPECT_EQ(user.find("<b>"), std::string::npos);

  EXPECT_EQ(run(first, {runtime})[0].kind, K::gone);  // not the newest of its thread
  const std::int64_t short_mail = mail("d", std::string(200, 'y'));
  EXPECT_EQ(run(short_mail, {runtime})[0].kind, K::gone);
  const std::int64_t long_enough = mail("e", std::string(201, 'y'));
  auto refusing = std::make_shared<ScriptedRuntime>();
  refusing->add_text(GenOutcome::refusal());
  EXPECT_EQ(run(long_enough, {refusing})[0].kind, K::gone);  // refused: nothing to save
  EXPECT_EQ(refusing->requests.size(), 1u);
  EXPECT_EQ(run(9999, {runtime})[0].kind, K::gone);
}

TEST_F(Summaries, WrongScriptIsAskedAgainInTheMailsLanguage) {
  auto runtime = std::make_shared<ScriptedRuntime>();
  runtime->add_text(GenOutcome::answer(kAnswer));
  runtime->add_text(GenOutcome::answer(kArabicAnswer));
  const std::int64_t m = mail("a", kArabicBody, "الميزانية");
  auto outcomes = run(m, {runtime});
  ASSERT_EQ(outcomes[0].kind, K::save);
  ASSERT_EQ(runtime->requests.size(), 2u);
  EXPECT_TRUE(runtime->requests[1].prompt.user.ends_with("</email>\n\nWrite the summary in Arabic."));
  save(outcomes[0]);
  EXPECT_EQ(db_.text_of("SELECT lang FROM summary WHERE message_id = " + s(m)), "ar");

  auto stubborn = std::make_shared<ScriptedRuntime>();
  stubborn->add_text(GenOutcome::answer(kAnswer));
  const std::int64_t other = mail("b", kArabicBody, "الميزانية");
  EXPECT_EQ(run(other, {stubborn})[0].kind, K::gone);
  EXPECT_EQ(stubborn->requests.size(), 2u);
}

TEST_F(Summaries, RuntimesAreAskedInTurn) {
  struct Case {
    const char* name;
    std::vector<AiResult<GenOutcome>> first, second;  // one answer each; empty: no second runtime
    K want;
  };
  const auto nc = std::unexpected(AiError::not_configured("x"));
  const auto failed = std::unexpected(AiError::failed("x"));
  const Case cases[] = {
      {"no runtime", {}, {}, K::not_configured},
      {"not configured, then an answer", {nc}, {GenOutcome::answer(kAnswer)}, K::save},
      {"rate limited stops", {std::unexpected(AiError::rate_limited())}, {GenOutcome::answer(kAnswer)}, K::rate_limited},
      {"failed then not configured", {failed}, {nc}, K::failed},
      {"failed on the last", {failed}, {}, K::failed},
      {"refused then not configured", {GenOutcome::refusal()}, {nc}, K::gone},
      {"refused then failed", {GenOutcome::refusal()}, {failed}, K::failed},
      {"too long then answer", {std::unexpected(AiError::too_long())}, {GenOutcome::answer(kAnswer)}, K::save},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::shared_ptr<ModelRuntime>> models;
    std::shared_ptr<ScriptedRuntime> second;
    if (!c.first.empty()) {
      auto r = std::make_shared<ScriptedRuntime>(Scoring::Votes, GenModelKey{"one", "a", std::nullopt});
      r->add_text(c.first[0]);
      models.push_back(r);
    }
    if (!c.second.empty()) {
      second = std::make_shared<ScriptedRuntime>(Scoring::Votes, GenModelKey{"two", "b", std::nullopt});
      second->add_text(c.second[0]);
      models.push_back(second);
    }
    const std::int64_t m = mail("m" + std::to_string(++n), kBody);
    auto outcomes = run(m, models);
    ASSERT_EQ(outcomes[0].kind, c.want);
    if (c.want == K::save) {
      save(outcomes[0]);
      EXPECT_EQ(db_.text_of("SELECT model FROM summary WHERE message_id = " + s(m)), "two/b");
    }
  }
}

}  // namespace
}  // namespace velmorant
