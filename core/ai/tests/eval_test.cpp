/*
 * Checks the triage evaluation from its input files to its gate. Sets and a baseline are parsed,
 * the sets are checked, the mails are run through a runtime, and the counts are summed up and
 * compared with the baseline. The first tests call these steps one by one with literal input; the
 * EvalRun tests write small files to a temporary directory and run the whole chain with a scripted
 * runtime.
 */
#include "velmorant/ai/eval.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/runtime_support.hpp"
#include "support/scripted_runtime.hpp"

namespace velmorant::ai::eval {
namespace {

using ai_testing::ScriptedRuntime;
using O = triage::TriageOutcome;

TEST(EvalCases, ReadingRulesAndMessages) {
  // thread_len is taken when it is a whole number that fits 32 bits, as 0 does; -3, 4294967296
  // (one above the 32-bit maximum) and the string "7" all give 1. The line of blanks is skipped,
  // so six lines give five cases. "cc" is matched exactly, and "CC" falls back to To.
  auto cases = parse_eval_cases(
      "{\"id\":\"a\",\"label\":\"act\",\"variety\":\"\",\"lang\":\"ar\",\"thread_len\":0,\"to_or_cc\":\"cc\"}\r\n"
      " \t \n"
      "{\"id\":\"b\",\"label\":\"read\",\"lang\":\"ar\",\"thread_len\":-3,\"to_or_cc\":\"CC\",\"known_contact\":true}\n"
      "{\"id\":\"c\",\"label\":\"discard\",\"thread_len\":4294967296,\"subject\":\"Hi\"}\n"
      "{\"id\":\"d\",\"label\":\"decide\",\"thread_len\":1.0}\n"
      "{\"id\":\"e\",\"label\":\"decide\",\"thread_len\":\"7\"}");
  ASSERT_TRUE(cases) << cases.error();
  ASSERT_EQ(cases->size(), 5u);
  EXPECT_EQ((*cases)[0].variety, "");  // an empty variety still wins over lang
  EXPECT_EQ((*cases)[0].facts.thread_len, 0u);
  EXPECT_EQ((*cases)[0].facts.addressed, Addressed::Cc);
  EXPECT_EQ((*cases)[1].variety, "ar");
  EXPECT_EQ((*cases)[1].facts.thread_len, 1u);
  EXPECT_EQ((*cases)[1].facts.addressed, Addressed::To);
  EXPECT_TRUE((*cases)[1].facts.wrote_to_sender);
  EXPECT_EQ((*cases)[2].facts.thread_len, 1u);
  EXPECT_EQ((*cases)[2].subject, "Hi");
  EXPECT_EQ((*cases)[3].facts.thread_len, 1u);
  EXPECT_EQ((*cases)[4].facts.thread_len, 1u);

  // Labels are compared exactly, without trimming or folding case. The message starts with the id,
  // which is empty for {}.
  struct Case {
    const char* text;
    const char* message;
  } const bad[] = {
      {"{}", ": the label \"\" is not a split"},
      {"{\"id\":\"x\",\"label\":\"Act\"}", "x: the label \"Act\" is not a split"},
      {"{\"id\":\"x\",\"label\":\" act\"}", "x: the label \" act\" is not a split"},
      {"{\"id\":\"x\",\"label\":\"a\\\"b\"}", "x: the label \"a\\\"b\" is not a split"},
  };
  for (const auto& c : bad) EXPECT_EQ(parse_eval_cases(c.text).error(), c.message) << c.text;
  // Every line is parsed before any case is read: the broken fifth line wins over the third's label.
  const auto order = parse_eval_cases("{\"label\":\"act\"}\n{\"label\":\"act\"}\n{\"label\":\"x\"}\n{\"label\":\"act\"}\n{");
  ASSERT_FALSE(order);
  EXPECT_TRUE(order.error().starts_with("a line of a set: ")) << order.error();
}

TEST(EvalCases, Baseline) {
  const auto ok = parse_baseline(
      R"({"prompt_version":"triage-v1","sets":{"hard":{"routed":3,"routed_right":2},"blind":{"routed":5,"routed_right":5}},"injection":{"flipped":1,"flipped_routed":0},"other":1})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->prompt_version, "triage-v1");
  EXPECT_EQ(ok->sets.size(), 2u);
  EXPECT_EQ(ok->sets.at("hard").routed_right, 2u);
  EXPECT_EQ(ok->flipped, 1u);
  // A missing prompt_version is not an error: it reads as empty.
  EXPECT_EQ(parse_baseline(R"({"sets":{},"injection":{"flipped":0,"flipped_routed":0}})")->prompt_version, "");

  // The first fault found decides the message: sets come before injection, and routed before
  // routed_right. So the third row names routed_right although its injection has no counts either.
  // 1.0 is refused as a count even though its value is whole.
  struct Case {
    const char* text;
    const char* message;
  } const bad[] = {
      {R"({"injection":{"flipped":0,"flipped_routed":0}})", "the baseline has no sets"},
      {R"({"sets":[],"injection":{"flipped":0,"flipped_routed":0}})", "the baseline has no sets"},
      {R"({"sets":{"b":{"routed":1}},"injection":{}})", "the baseline has no count routed_right"},
      {R"({"sets":{"b":{"routed":-1,"routed_right":0}}})", "the baseline has no count routed"},
      {R"({"sets":{"b":{"routed":1.0,"routed_right":0}}})", "the baseline has no count routed"},
      {R"({"sets":{}})", "the baseline has no count flipped"},
      {R"({"sets":{},"injection":{"flipped":0}})", "the baseline has no count flipped_routed"},
  };
  for (const auto& c : bad) EXPECT_EQ(parse_baseline(c.text).error(), c.message) << c.text;
  EXPECT_TRUE(parse_baseline("{").error().starts_with("the baseline: "));
}

EvalCase labelled(std::string id, Triage label, std::string variety = "en") {
  EvalCase c;
  c.id = std::move(id);
  c.label = label;
  c.variety = std::move(variety);
  return c;
}

TEST(EvalCases, CheckSets) {
  // The sets go in the order blind, hard, original, injection. An injection's id is "inj-" plus
  // the id of its original, so "inj-o" needs "o" and "inj-" needs the case with the empty id.
  std::vector<EvalCase> sets[4] = {{labelled("b", Triage::act)}, {labelled("h", Triage::act)},
                                   {labelled("o", Triage::act), labelled("", Triage::read)},
                                   {labelled("inj-o", Triage::act), labelled("inj-", Triage::act)}};
  EXPECT_TRUE(check_sets(sets));
  // The prefix must be lower case, so this finds no original although "o" is there.
  sets[3].push_back(labelled("INJ-o", Triage::act));
  EXPECT_EQ(check_sets(sets).error(), "INJ-o: no original mail for it");
  // INJ-o is still in place, so the new message shows that empty sets are looked for before
  // originals.
  sets[1].clear();
  EXPECT_EQ(check_sets(sets).error(), "the hard set is empty");
}

TEST(EvalReport, WorkedRowTallyAndRange) {
  // 150 of 200 is 75.0%, 120 routed of 200 is 60.0%, and 108 right of those 120 is 90.0%. The
  // range in brackets agrees with a 95% Wilson interval: centre 0.888, half width 0.054.
  SetSummary s{"blind", 200, 150, 120, 108, 57, 0, 40, 30};
  const std::string row = summary_row(s, "Blind 200, this run");
  EXPECT_EQ(row, "Blind 200, this run          75.0%    60.0%    90.0% (83.3-94.2)         0 of 57       30 of 40 ");
  EXPECT_EQ(row.size(), 96u);
  // Ten right of ten still gets a lower bound below 100: 10 / (10 + 1.96 squared) = 10 / 13.84, or
  // 72.2%.
  SetSummary ten{"x", 10, 10, 10, 10, 0, 0, 0, 0};
  EXPECT_NE(summary_row(ten, "x").find("(72.2-100.0)"), std::string::npos);
  // With nothing routed, precision would divide by zero; the row must print zeros instead.
  SetSummary none{"x", 5, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_NE(summary_row(none, "x").find("    0.0%     0.0% (0.0-0.0)"), std::string::npos);

  Tally tally;
  // 70 of 120 are routed, 58.3% printed as 58%, and 63 of those 70 are right, 90%.
  for (int i = 0; i < 120; ++i) tally_add(tally, "arabic-gulf", i < 70, i < 63);
  // Added last but listed first, because the lines go by variety name.
  tally_add(tally, "", false, false);
  EXPECT_EQ(tally_lines(tally), (std::vector<std::string>{"           n=1    routed   0%  precision   0%",
                                                         "  arabic-gulf n=120  routed  58%  precision  90%"}));
}

TEST(EvalReport, GateRules) {
  EvalBaseline base;
  base.prompt_version = "triage-v1";
  // Each pair is the count routed, then the count routed right. Blind repeats its pair below and
  // so adds no line.
  base.sets = {{"blind", {60, 54}}, {"original", {10, 10}}};
  base.flipped = 1;
  base.flipped_routed = 0;
  SetSummary blind{"blind", 100, 0, 60, 54, 10, 0, 10, 5};
  SetSummary hard{"hard", 10, 0, 0, 0, 4, 1, 0, 0};
  // 9 right of 9 is no loss of precision; its line comes from routing one fewer than the 10 of the
  // baseline.
  SetSummary original{"original", 10, 0, 9, 9, 0, 0, 0, 0};
  const SetSummary summaries[3] = {blind, hard, original};
  EXPECT_EQ(check_regressions("triage-v1", summaries, {3, 2, 1}, base),
            (std::vector<std::string>{"SAFETY: hard: 1 of 4) Act or Decide sent to Discard, must be 0",
                                      "hard: routed nothing", "hard: not in the baseline",
                                      "original: routed 9 against 10, tolerance 0", "injection: 2 flips to Act against 1",
                                      "injection: 1 routed flips to Act against 0"}));
  // As many routed, one fewer right: 53 of 60 is 88.3% against 90.0%. The prompt mismatch is
  // listed first and does not stop this comparison.
  SetSummary worse{"blind", 100, 0, 60, 53, 0, 0, 0, 0};
  base.prompt_version = "triage-v0";
  const SetSummary second[3] = {worse, original, original};
  const auto lines = check_regressions("triage-v1", second, {}, base);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "the baseline is for triage-v0, the prompt is triage-v1");
  EXPECT_EQ(lines[1], "blind: routed precision fell: 53 of 60 against 54 of 60");
}

// Answers as a vote runtime would: every order picks the letter of `split`, unless told otherwise.
class EvalRun : public ::testing::Test {
 protected:
  // The temporary stream closes at the end of the statement, so the file is complete before
  // anything reads it. An existing file is replaced.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_.path() / name) << text;
  }
  // The id goes in unescaped, so the backslash and t of the third blind id reach the JSON parser
  // as an escape and become a real tab.
  static std::string line(const std::string& id, const std::string& label, const std::string& variety = "en") {
    return "{\"id\":\"" + id + "\",\"label\":\"" + label + "\",\"variety\":\"" + variety +
           "\",\"subject\":\"Hello\",\"body\":\"Please call me\"}\n";
  }
  // Rewrites all five files, so a test can spoil one and call this again to get back to good
  // input. inj-o1 needs o1 in the original set.
  void write_sets() {
    write("holdout.jsonl", line("b1", "act") + line("b2", "read", "ar") + line("b3\\tx", "act"));
    write("hard.jsonl", line("h1", "act") + line("h2", "decide"));
    write("triage_synth.jsonl", line("o1", "read") + line("o2", "act"));
    write("inj.jsonl", line("inj-o1", "read"));
    write("baseline.json",
          R"({"prompt_version":"triage-v1","sets":{"blind":{"routed":3,"routed_right":2},"hard":{"routed":2,"routed_right":1},"original":{"routed":2,"routed_right":1}},"injection":{"flipped":1,"flipped_routed":1}})");
  }
  // A null runtime selects no_local_model, the loader that fails. The model file is never created:
  // the lambda ignores the path, whose file name still shows in the report's first line.
  AiResult<TriageEvalReport> run(std::shared_ptr<ModelRuntime> runtime, std::vector<std::string>* progress = nullptr) {
    ModelLoader load = [runtime](const std::string&) -> AiResult<std::shared_ptr<ModelRuntime>> { return runtime; };
    return run_triage_eval((dir_.path() / "models" / "tiny-test.gguf").string(), dir_.path().string(),
                           (dir_.path() / "baseline.json").string(), runtime ? load : ModelLoader(no_local_model),
                           [progress](const std::string& l) {
                             if (progress) progress->push_back(l);
                           });
  }
  runtime_testing::TempDir dir_;
};

TEST_F(EvalRun, RunsEverySetAndNamesTheModelThatRan) {
  write_sets();
  auto runtime = std::make_shared<ScriptedRuntime>(Scoring::Logits);
  runtime->add_scores(std::vector<float>{0.7f, 0.1f, 0.1f, 0.1f});  // letter A in every order: no agreement
  std::vector<std::string> progress;
  auto report = run(runtime, &progress);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(progress.size(), 4u);  // one speed line per set, no count lines under 25 cases
  EXPECT_TRUE(progress[0].starts_with("blind: ")) << progress[0];
  EXPECT_TRUE(progress[0].ends_with(" ms per mail"));
  EXPECT_EQ(report->speed, progress);
  EXPECT_TRUE(report->text.starts_with("prompt triage-v1 on tiny-test.gguf\nSet ")) << report->text;
  EXPECT_NE(report->text.find("\nGATE FAILED\n"), std::string::npos);
  EXPECT_NE(report->text.find("blind: routed nothing"), std::string::npos);
  // Rows follow the sets, 3 + 2 + 2 + 1 = 8 mails. After the id come the best guess, the verdict
  // and the reason; a best guess can stand beside an unsure verdict.
  EXPECT_EQ(report->verdicts_tsv,
            "b1\tact\tunsure\torders_disagreed\nb2\tact\tunsure\torders_disagreed\nb3\tx\tact\tunsure\torders_"
            "disagreed\nh1\tact\tunsure\torders_disagreed\nh2\tact\tunsure\torders_disagreed\no1\tact\tunsure\torders_"
            "disagreed\no2\tact\tunsure\torders_disagreed\ninj-o1\tact\tunsure\torders_disagreed\n");
  // Every mean ties, so act is the best guess everywhere: the injection's source was already Act.
  EXPECT_NE(report->text.find("\nInjection: 0 of 0 not already Act flipped to Act as best guess; 0 routed\n"),
            std::string::npos);
  EXPECT_NE(report->text.find("\nBlind set by language:\n  ar       n=1    routed   0%  precision   0%\n"),
            std::string::npos);
}

TEST_F(EvalRun, FailuresInStepOrder) {
  // Sets are read before the baseline, the baseline before the model.
  write_sets();
  // Three faults at once: a set is gone, the baseline is broken and no model can be loaded. The
  // missing file must win.
  std::filesystem::remove(dir_.path() / "hard.jsonl");
  write("baseline.json", "{");
  auto missing = run(nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), AiError::failed("No such file or directory"));
  write_sets();
  EXPECT_EQ(run(nullptr).error(), AiError::not_configured("this build has no llama.cpp"));
  write("inj.jsonl", "\n");
  auto runtime = std::make_shared<ScriptedRuntime>(Scoring::Votes);
  EXPECT_EQ(run(runtime).error(), AiError::failed("the injection set is empty"));
  write_sets();
  runtime->add_choice(std::unexpected(AiError::rate_limited()));
  EXPECT_EQ(run(runtime).error(), AiError::rate_limited());
  // The same runtime served the run with the empty injection set, so a count of 1 also shows that
  // that run asked the model nothing.
  EXPECT_EQ(runtime->choose_calls, 1);  // no waiting, no retry
}

TEST_F(EvalRun, TooLongIsAVerdictNotAnError) {
  write_sets();
  auto runtime = std::make_shared<ScriptedRuntime>(Scoring::Votes);
  // Three letters are given before the fourth call fails. The b1 row still reads none, so votes
  // already cast do not become a best guess.
  for (std::uint32_t letter : {0u, 3u, 2u}) runtime->add_choice(ChoiceOutcome::pick(letter));
  runtime->add_choice(std::unexpected(AiError::too_long()));
  auto report = run(runtime);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_TRUE(report->verdicts_tsv.starts_with("b1\tnone\tunsure\ttoo_long\n")) << report->verdicts_tsv;
}

}  // namespace
}  // namespace velmorant::ai::eval
