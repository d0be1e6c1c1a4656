#include "velmorant/ai/search_read.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/scripted_runtime.hpp"
#include "velmorant/ai/null_runtime.hpp"

namespace velmorant::search_read {
namespace {

using ai_testing::ScriptedRuntime;
using K = SearchReadError::Kind;

constexpr std::int64_t kNow = 1'700'000'000'000;  // 2023-11-14

// An answer with the given fields replaced (JSON members written as they should appear).
std::string answer(const std::string& words = "[]", const std::string& from = "[]", const std::string& rest = "") {
  std::string a = R"({"words":)" + words + R"(,"from":)" + from + R"(,"to":[],"subject":[])";
  std::string tail = R"(,"attachment":false,"file":null,"when":null,"folder":null,"unread":null,"flagged":false})";
  if (!rest.empty()) tail = rest;
  return a + tail;
}

TEST(SearchRead, PromptTextAndExamples) {
  const ChatPrompt p = search_prompt("invoices from the bank");
  EXPECT_EQ(p.system.size(), 1248u);
  ASSERT_EQ(p.examples.size(), 5u);
  EXPECT_EQ(p.examples[2].assistant,
            R"({"words":["elections"],"from":["council"],"to":[],"subject":[],"attachment":false,"file":null,"when":null,"folder":null,"unread":true,"flagged":false})");
  EXPECT_EQ(p.user, "invoices from the bank");
  // Every example answer is one the strict reader accepts.
  for (const auto& e : p.examples) EXPECT_TRUE(read_answer(e.assistant).has_value()) << e.assistant;
}

TEST(SearchRead, StrictAnswerReader) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const std::string good = answer();
  const Case cases[] = {
      {"plain", good, true},
      {"white space around", " \n" + good + "\u00A0\n", true},
      {"other key order",
       R"({"flagged":false,"unread":null,"folder":null,"when":null,"file":null,"attachment":false,"subject":[],"to":[],"from":[],"words":[]})",
       true},
      {"code fence", "```json\n" + good + "\n```", false},
      {"sentence after", good + " Hope this helps.", false},
      {"two objects", good + good, false},
      {"nine keys", R"({"words":[],"from":[],"to":[],"subject":[],"attachment":false,"file":null,"when":null,"folder":null,"unread":null})", false},
      {"eleven keys", good.substr(0, good.size() - 1) + R"(,"extra":1})", false},
      {"misspelt key", answer("[]", "[]", R"(,"attachment":false,"file":null,"when":null,"folder":null,"unread":null,"flaged":false})"), false},
      {"attachment null", answer("[]", "[]", R"(,"attachment":null,"file":null,"when":null,"folder":null,"unread":null,"flagged":false})"), false},
      {"unread true", answer("[]", "[]", R"(,"attachment":false,"file":null,"when":null,"folder":null,"unread":true,"flagged":false})"), true},
      {"list null", answer("null"), false},
      {"list of numbers", answer("[1]"), false},
      {"file a number", answer("[]", "[]", R"(,"attachment":false,"file":3,"when":null,"folder":null,"unread":null,"flagged":false})"), false},
      {"array", "[]", false},
      {"empty object", "{}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_answer(c.text).has_value(), c.ok) << c.name;
}

TEST(SearchRead, WordsAndTypedChecks) {
  EXPECT_EQ(words("I've the Board-Meeting, ΣΟΦΟΣ!"),
            (std::vector<std::string>{"i've", "the", "board", "meeting", "σοφος"}));
  const auto typed = words("what i sent to the bank about the board meeting");
  EXPECT_TRUE(typed_has(typed, "board meeting"));
  EXPECT_FALSE(typed_has(typed, "meeting board"));
  EXPECT_FALSE(typed_has(typed, "  "));
  EXPECT_TRUE(typed_has(words("ما أرسلته أمس"), "ارسلته"));
  EXPECT_EQ(keep_typed(typed, {" bank ", "Ann"}), (std::vector<std::string>{"bank"}));
  EXPECT_EQ(typed_terms(typed, {"board meeting", "cats"}),
            (std::vector<SearchTerm>{{SearchTerm::Kind::Word, "board"}, {SearchTerm::Kind::Word, "meeting"}}));
}

TEST(SearchRead, OnlyWhatTheTypedWordsBearOutIsKept) {
  struct Case {
    const char* name;
    const char* typed;
    std::string answer;
    std::optional<SearchQuery> want;
  };
  SearchQuery bank;
  bank.words = {{SearchTerm::Kind::Word, "invoices"}};
  SearchQuery sheet;
  sheet.file_kind = FileKind::spreadsheet;
  sheet.from = {"Tom"};
  SearchQuery tom_only;
  tom_only.from = {"Tom"};
  SearchQuery sent;
  sent.folder = FolderRef{ContainerRole::sent};
  sent.to = {"bank"};
  SearchQuery read_mail;
  read_mail.unread = false;
  read_mail.words = {{SearchTerm::Kind::Word, "emails"}};
  const auto fields = [](const std::string& file, const std::string& folder, const std::string& unread,
                         bool attachment = false, bool flagged = false) {
    return std::string(R"(,"attachment":)") + (attachment ? "true" : "false") + R"(,"file":)" + file +
           R"(,"when":null,"folder":)" + folder + R"(,"unread":)" + unread + R"(,"flagged":)" +
           (flagged ? "true" : "false") + "}";
  };
  const Case cases[] = {
      {"invented sender dropped", "invoices from the bank", answer(R"(["invoices"])", R"(["Ann"])"), bank},
      {"nothing borne out", "invoices from the bank", answer("[]", R"(["Ann"])"), std::nullopt},
      {"xlsx keeps the kind", "the xlsx Tom shared", answer("[]", R"(["Tom"])", fields(R"("spreadsheet")", "null", "null")),
       sheet},
      {"no spreadsheet word drops the kind", "what Tom shared", answer("[]", R"(["Tom"])", fields(R"("spreadsheet")", "null", "null")),
       tom_only},
      {"unknown kind rejects", "the xlsx Tom shared", answer("[]", R"(["Tom"])", fields(R"("Spreadsheet")", "null", "null")),
       std::nullopt},
      {"unknown folder rejects", "what Tom shared", answer("[]", R"(["Tom"])", fields("null", R"("outbox")", "null")),
       std::nullopt},
      {"i sent keeps the folder", "what i sent to the bank",
       R"({"words":[],"from":[],"to":["bank"],"subject":[],"attachment":false,"file":null,"when":null,"folder":"sent","unread":null,"flagged":false})",
       sent},
      {"i've read", "emails i've read", answer(R"(["emails"])", "[]", fields("null", "null", "false")), read_mail},
      {"attachment and flag need their words", "invoices from the bank",
       answer(R"(["invoices"])", "[]", fields("null", "null", "true", true, true)), bank},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer_to_query(c.answer, c.typed, kNow, 0, {}), c.want) << c.name;
  }
}

TEST(SearchRead, DatesComeFromTheParserAndHonourSwitchedOffChips) {
  const std::string with_when =
      R"({"words":["invoices"],"from":[],"to":[],"subject":[],"attachment":false,"file":null,"when":"last week","folder":null,"unread":null,"flagged":false})";
  const auto dated = answer_to_query(with_when, "invoices last week", kNow, 0, {});
  ASSERT_TRUE(dated);
  ASSERT_TRUE(dated->dates.has_value());
  EXPECT_TRUE(dated->dates->start.has_value());
  // "week's" is not "week": no date.
  const auto possessive = answer_to_query(with_when, "last week's invoices", kNow, 0, {});
  ASSERT_TRUE(possessive);
  EXPECT_FALSE(possessive->dates.has_value());
  // The user switched that date off: the model does not bring it back.
  const auto off = answer_to_query(with_when, "invoices last week", kNow, 0, {"last week"});
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->dates.has_value());
}

TEST(SearchRead, RequestLimitsAndErrors) {
  auto runtime = std::make_shared<ScriptedRuntime>();
  runtime->add_text(GenOutcome::answer(answer(R"(["invoices"])")));
  EXPECT_EQ(block_on(read(*runtime, " \t ", kNow, 0, {})).error().kind, K::Empty);
  std::string arabic;
  for (int i = 0; i < 300; ++i) arabic += "ب";
  EXPECT_EQ(block_on(read(*runtime, arabic + "ب", kNow, 0, {})).error().kind, K::TooLong);
  EXPECT_TRUE(runtime->requests.empty());
  EXPECT_EQ(block_on(read(*runtime, arabic, kNow, 0, {})).error().kind, K::NotASearch);  // sent; nothing borne out
  ASSERT_EQ(runtime->requests.size(), 1u);
  auto got = block_on(read(*runtime, "  invoices\t\tfrom   the bank ", kNow, 0, {}));
  ASSERT_TRUE(got);
  EXPECT_EQ(runtime->requests.back().prompt.user, "invoices from the bank");
  EXPECT_EQ(runtime->requests.back().max_tokens, 200u);

  struct Case {
    AiResult<GenOutcome> outcome;
    SearchReadError want;
  } const cases[] = {
      {GenOutcome::refusal(), {K::NotASearch, {}}},
      {std::unexpected(AiError::rate_limited()), {K::Busy, {}}},
      {std::unexpected(AiError::too_long()), {K::TooLong, {}}},
      {std::unexpected(AiError::failed("gpu")), {K::Failed, "gpu"}},
  };
  for (const auto& c : cases) {
    auto r = std::make_shared<ScriptedRuntime>();
    r->add_text(c.outcome);
    EXPECT_EQ(block_on(read(*r, "invoices", kNow, 0, {})).error(), c.want);
  }
  const auto unconfigured = block_on(read(*null_runtime(), "invoices", kNow, 0, {}));
  EXPECT_EQ(unconfigured.error().display(), "not configured: no model available");
}

TEST(SearchRead, TheReadingIsPolledWithoutBlockingItsCaller) {
  auto runtime = std::make_shared<ScriptedRuntime>();
  runtime->answer_later = true;
  std::promise<void> answer_now;
  runtime->gate = answer_now.get_future().share();
  runtime->add_text(GenOutcome::answer(answer(R"(["invoices"])")));
  auto reading = read(*runtime, "invoices", kNow, 0, {});
  std::atomic<int> wakes{0};
  std::atomic<std::thread::id> woken_by{};
  const Waker waker([&] {
    woken_by = std::this_thread::get_id();
    ++wakes;
  });
  // Not there yet: the poll returns at once and the runtime's own thread wakes the caller.
  EXPECT_FALSE(reading.poll(waker).has_value());
  EXPECT_EQ(wakes, 0);
  answer_now.set_value();
  for (int i = 0; i < 2000 && wakes == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(wakes, 1);
  EXPECT_NE(woken_by.load(), std::this_thread::get_id());
  auto got = reading.poll(waker);
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->words, (std::vector<SearchTerm>{{SearchTerm::Kind::Word, "invoices"}}));
}

}  // namespace
}  // namespace velmorant::search_read
