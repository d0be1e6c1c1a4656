/*
 * Checks how prepare_body turns a raw mail body into a text, a snippet and a script. The text
 * loses quoted history, signatures, closings and invisible characters; the snippet is a shortened
 * form without greeting or links; the script comes from counting letters. The last two tests call
 * the line predicates directly, among them attribution_at and header_block_at, which return where
 * an attribution or header block ends.
 */
#include "velmorant/sanitize/prepare.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

namespace velmorant::prepare {
namespace {

std::string body(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (auto line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

struct BodyCase {
  const char* name;
  std::string body;
  std::optional<std::string_view> subject;
  std::string_view text;
};

TEST(PrepareBody, CutsHistorySignaturesAndClosings) {
  // Sent from, a disclaimer and a closing stay when they stand on the first line, and a body that
  // is all quote or all earlier message falls back to that text without its markers. Two bodies
  // come twice, because a forward subject keeps the earlier message and sheds just its marker and
  // headers. Thanks! is kept when an exclaimed line follows, but Best regards goes with the name
  // and title below it.
  const BodyCase cases[] = {
      {"reply keeps own words", body({"Thanks!", "", "On Mon, Ann wrote:", "> old text"}), {}, "Thanks!"},
      {"only quoted lines fall back to them", body({"> quoted one", ">> quoted two"}), {}, "quoted one\nquoted two"},
      {"two-line attribution", body({"Fine by me.", "On Mon, 1 Jan 2024 at 10:00, Ann", "<ann> wrote:", "> x"}), {},
       "Fine by me."},
      {"arabic attribution", body({"موافق", "في يوم الاثنين كتب أحمد:", "> نص"}), {}, "موافق"},
      {"outlook headers drop the earlier message",
       body({"See below.", "", "From: Ann", "Sent: Monday", "To: Bob", "Subject: Hi", "", "old body"}), {},
       "See below."},
      {"outlook headers kept under a forward subject",
       body({"See below.", "", "From: Ann", "Sent: Monday", "To: Bob", "Subject: Hi", "", "old body"}), "Fwd: Hi",
       "See below.\n\nold body"},
      {"two header lines are no block", body({"Text.", "From: Ann", "To: Bob", "more"}), {},
       "Text.\nFrom: Ann\nTo: Bob\nmore"},
      {"starred headers", body({"Text.", "*From:* Ann", "**Sent:** Monday", "*To:* Bob", "old"}), {}, "Text."},
      {"forward marker with headers", body({"FYI", "---------- Forwarded message ---------", "From: Ann",
                                            "Date: Mon", "Subject: Plan", "To: Bob", "", "The plan is set."}),
       {}, "FYI\n\nThe plan is set."},
      {"original message with nothing above",
       body({"-----Original Message-----", "From: Ann", "Sent: Monday", "To: Bob", "", "Old words."}), {},
       "Old words."},
      {"original message below text is dropped",
       body({"New words.", "-----Original Message-----", "From: Ann", "Sent: Monday", "", "Old words."}), {},
       "New words."},
      {"original message below text kept for a forward",
       body({"New words.", "-----Original Message-----", "From: Ann", "Sent: Monday", "", "Old words."}),
       "  FW: x", "New words.\n\nOld words."},
      {"signature separator arrives trimmed", body({"Hello", "-- ", "Ann", "555-1234"}), {}, "Hello"},
      {"em dash separator", body({"Hello", "— ", "Ann"}), {}, "Hello"},
      {"sent from on the first line keeps everything", body({"Sent from my phone"}), {}, "Sent from my phone"},
      {"sent from below", body({"On my way", "Sent from my iPhone"}), {}, "On my way"},
      {"disclaimer on first line stays", body({"Disclaimer: this is fine", "more"}), {},
       "Disclaimer: this is fine\nmore"},
      {"disclaimer on second line cuts", body({"Hello", "Disclaimer: legal text"}), {}, "Hello"},
      {"closing with short lines after it", body({"Hello", "Meeting at 3.", "Best regards,", "Ann", "CEO"}), {},
       "Hello\nMeeting at 3."},
      {"exclaimed line after closing", body({"Hello", "Thanks!", "See you tomorrow!"}), {},
       "Hello\nThanks!\nSee you tomorrow!"},
      {"arabic closing", body({"الاجتماع غدا", "مع تحياتي،", "أحمد"}), {}, "الاجتماع غدا"},
      {"first line is never a closing", body({"Thanks", "Ann"}), {}, "Thanks\nAnn"},
      {"empty lines become one gap", body({"", "a", "", "", "b", "c", "", ""}), {}, "a\n\nb\nc"},
      {"interleaved quote without text above restarts below it",
       body({"> question?", "", "Answer here.", "", "On Tue, Bob wrote:", "> older"}), {}, "Answer here."},
      {"invisible characters removed", "He\u200Bllo\u200E \u202Eworld\u00AD", {}, "Hello world"},
      {"empty body", "", {}, ""},
      {"white space only", " \n\t\n", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prepare_body(c.body, c.subject).text, c.text);
  }
}

// Each round adds a marker, three headers, an empty line and a body, so five rounds go one past
// the limit. The fifth marker follows Body 4 after a single line break because nothing is cut
// there.
TEST(PrepareBody, StopsLookingForHistoryAfterFourLevels) {
  std::string chain = "Top\n";
  for (int level = 1; level <= 5; ++level) {
    chain += "---------- Forwarded message ---------\nFrom: A\nDate: D\nTo: B\n\n";
    chain += "Body " + std::to_string(level) + "\n";
  }
  chain += "--\nsig\n";
  const auto prepared = prepare_body(chain);
  // Four markers are cut; the fifth level is kept whole, only its signature cut.
  EXPECT_EQ(prepared.text,
            "Top\n\nBody 1\n\nBody 2\n\nBody 3\n\nBody 4\n---------- Forwarded message ---------\nFrom: A\n"
            "Date: D\nTo: B\n\nBody 5");
}

TEST(PrepareBody, Snippets) {
  // The row adds a space and 99 letters, 250 characters in all. That is more than the 200 a
  // snippet may take from the text, so it is cut, and the sentence end wins over an ellipsis.
  const std::string sentence150 = std::string(149, 'a') + ".";  // full stop at character 150
  const std::string words250 = [] {
    std::string s;
    while (s.size() < 250) s += "word ";
    return s;
  }();
  struct Case {
    const char* name;
    std::string body;
    std::string snippet;
  };
  // A greeting is dropped only if something follows it, and Hilary must not pass for Hi. A line is
  // skipped as a link when it is nothing but a link, so the one with a space inside stays.
  const Case cases[] = {
      {"greeting dropped from snippet", body({"Hi Ann,", "The report is ready."}), "The report is ready."},
      {"lone greeting kept", body({"Hi Ann,"}), "Hi Ann,"},
      {"greeting word alone", body({"Hello", "Meeting moved."}), "Meeting moved."},
      {"arabic greeting", body({"السلام عليكم", "الاجتماع غدا"}), "الاجتماع غدا"},
      {"no greeting", body({"Hilary called", "twice"}), "Hilary called twice"},
      {"links and images skipped",
       body({"https://example.com/x", "[image: logo]", "[cid:abc]", "Real  text", "http://a b"}),
       "Real text http://a b"},
      {"sentence end after 80 characters", body({sentence150 + " " + std::string(99, 'b')}), sentence150},
      {"ellipsis at last space", body({words250}),
       [&] {
         // Offset 199 is the space after the fortieth word, so the cut leaves 199 bytes and the
         // ellipsis stands right after that word.
         std::string s = words250.substr(0, 200);
         s = s.substr(0, s.rfind(' '));
         return s + "\u2026";
       }()},
      {"no space at all", body({std::string(250, 'x')}), std::string(200, 'x') + "\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prepare_body(c.body).snippet, c.snippet);
  }
  // The greeting stays in the text.
  EXPECT_EQ(prepare_body(body({"Hi Ann,", "The report is ready."})).text, "Hi Ann,\nThe report is ready.");
}

TEST(DetectScript, CountsLetters) {
  struct Case {
    std::string_view text;
    Script script;
  };
  // Ties are settled by order: Latin wins against Arabic at 3 to 3, while Arabic wins against
  // other letters at 4 to 4 and loses at 3 to 4. Digits and punctuation are not counted, so a text
  // without letters is other.
  const Case cases[] = {
      {"مرحبا Bob", Script::arabic},  // 5 against 3
      {"abc مرح", Script::latin},     // 3 against 3 goes to Latin
      {"", Script::other},
      {"123 !?", Script::other},
      {"Привет a", Script::other},
      {"café", Script::latin},
      {"مرح 你好世界", Script::other},  // Arabic must be at least the other letters
      {"مرحب 你好世界", Script::arabic},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(detect_script(c.text), c.script);
  }
}

TEST(PrepareBody, ScriptOfText) {
  EXPECT_EQ(prepare_body("مرحبا Bob").script, Script::arabic);
  EXPECT_EQ(prepare_body("").script, Script::other);
}

TEST(LineTests, HeaderKinds) {
  struct Case {
    std::string_view line;
    HeaderKind kind;
  };
  // Stars around the name, a space before the colon and upper case do not hide a header, and the
  // value may be empty. The colon itself is required, as From Ann shows.
  const Case cases[] = {
      {"From: Ann", HeaderKind::from},       {"**From:** Ann", HeaderKind::from},
      {"المرسل: أحمد", HeaderKind::from},     {"Reply-To : x", HeaderKind::other},
      {"نسخة إلى: x", HeaderKind::other},     {"تاريخ الإرسال: x", HeaderKind::other},
      {"Note: x", HeaderKind::none},          {"From Ann", HeaderKind::none},
      {"SUBJECT:", HeaderKind::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(header_kind(c.line), c.kind);
  }
}

TEST(LineTests, MarkersAndAttributions) {
  EXPECT_TRUE(is_forward_marker("---------- Forwarded message ---------"));
  EXPECT_TRUE(is_forward_marker("Begin forwarded message:"));
  EXPECT_TRUE(is_forward_marker("=== رسالة محولة ==="));
  EXPECT_FALSE(is_forward_marker("forwarded message follows"));
  EXPECT_TRUE(is_original_marker("-----Original Message-----"));
  EXPECT_FALSE(is_original_marker("Original Message:"));
  // White space after the colon is allowed, and in the Arabic form the name stands between the
  // verb and the colon. A colon alone is not enough, as Summary: shows.
  EXPECT_TRUE(ends_attribution("Ann <ann@x> wrote:  "));
  EXPECT_TRUE(ends_attribution("في ٢ يناير كتب أحمد:"));
  EXPECT_TRUE(ends_attribution("في يوم الاثنين كتب أحمد:"));
  EXPECT_FALSE(ends_attribution(""));
  EXPECT_FALSE(ends_attribution("Summary:"));

  const std::vector<std::string_view> one = {"On Mon, Ann wrote:"};
  // The result is the index just past the attribution: 1 for this single line, and 3 for the two
  // lines below that start at 1. Asking at x gives nullopt although an attribution follows, and so
  // does a start without its closing line.
  EXPECT_EQ(attribution_at(one, 0), 1u);
  const std::vector<std::string_view> two = {"x", "ON Mon, 1 Jan, Ann", "<a@b> wrote:"};
  EXPECT_EQ(attribution_at(two, 1), 3u);
  EXPECT_EQ(attribution_at(two, 0), std::nullopt);
  const std::vector<std::string_view> dangling = {"On Monday we meet"};
  EXPECT_EQ(attribution_at(dangling, 0), std::nullopt);

  const std::vector<std::string_view> block = {"From: Ann", "", "Sent: Mon", "To: Bob", "Body"};
  // The empty line inside the block is stepped over, so the end is 4, the index of Body. From
  // index 2 just Sent and To remain, and two headers make no block.
  EXPECT_EQ(header_block_at(block, 0), 4u);
  EXPECT_EQ(header_block_at(block, 2), std::nullopt);
  EXPECT_TRUE(has_alphanumeric("-- ٣"));
  EXPECT_FALSE(has_alphanumeric("-- !"));
}

}  // namespace
}  // namespace velmorant::prepare
