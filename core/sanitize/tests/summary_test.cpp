#include "velmorant/sanitize/summary.hpp"

#include <gtest/gtest.h>

namespace velmorant::summary {
namespace {

constexpr std::string_view kSource = "The invoice is due Friday. Meeting moved to Monday. Payment overdue.";

TEST(CleanSummary, CleansIntoOneLine) {
  struct Case {
    const char* name;
    std::string_view model;
    std::string_view text;
  };
  const Case cases[] = {
      {"formatting and preamble", "**Summary:** The invoice is due Friday.", "The invoice is due Friday."},
      {"repeated preambles", "TL;DR: Summary: The invoice is due Friday.", "The invoice is due Friday."},
      {"arabic preamble", "الملخص: الفاتورة مستحقة يوم الجمعة", "الفاتورة مستحقة يوم الجمعة"},
      {"quotation marks", "\u201CMeeting moved to Monday.\u201D", "Meeting moved to Monday."},
      {"lines joined, list marks removed", "- The invoice is due\n\n1. on Friday\n>\u2022 for sure",
       "The invoice is due on Friday for sure"},
      {"bracketed dots unfold into a removed host", "Pay at example[.]com today, please.", "Pay at today, please."},
      {"spelled-out domain", "Pay at example dot com today please", "Pay at today please"},
      {"number and spelled-out dot", "The site 3 dot com is down today", "The site is down today"},
      {"arabic spelled-out dot", "The invoice from شركة نقطة sa is due Friday", "The invoice from is due Friday"},
      {"telephone scheme", "Call tel:+123 about the invoice due Friday", "Call about the invoice due Friday"},
      {"scheme after punctuation", "Invoice due Friday (mailto:x) here", "Invoice due Friday here"},
      {"scheme inside a word stays", "Invoice due Friday, hotel:data ok", "Invoice due Friday, hotel:data ok"},
      {"web address", "Invoice due Friday https://pay.example/x now", "Invoice due Friday now"},
      {"address with at sign", "Write to ann@example.com about Friday", "Write to about Friday"},
      {"ipv4 address", "Server 10.0.0.1 restarted on Friday morning", "Server restarted on Friday morning"},
      {"title and name stay", "Dr.Name approved the invoice due Friday", "Dr.Name approved the invoice due Friday"},
      {"file name stays", "Report.pdf covers the invoice due Friday", "Report.pdf covers the invoice due Friday"},
      {"missing space taken for a host", "Invoice due Friday end.Then pay", "Invoice due Friday pay"},
      {"punycode ending", "Invoice due Friday via pay.xn--p1ai now", "Invoice due Friday via now"},
      {"punctuation repairs", "Payment ( overdue ) . () The invoice is due Friday ,", "Payment (overdue). The invoice is due Friday"},
      {"leading and trailing punctuation", ":-The invoice is due Friday; (", "The invoice is due Friday"},
      {"white space stops the leading strip", ": - The invoice is due Friday", "- The invoice is due Friday"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = clean_summary(c.model, kSource, Script::other);
    ASSERT_TRUE(got.has_value()) << static_cast<int>(got.error());
    EXPECT_EQ(got->text, c.text);
  }
}

TEST(CleanSummary, CapsLength) {
  // A full stop followed by a space at character 150 ends the summary there.
  std::string early = std::string(149, 'a') + ". " + std::string(10, 'b');
  while (early.size() < 230) early += " word";
  auto got = clean_summary(early, "", Script::other);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->text, std::string(149, 'a') + ".");

  // Without a sentence end: cut at the last space, ellipsis, at most 220 characters.
  std::string words;
  while (words.size() < 230) words += "word ";
  got = clean_summary(words, "", Script::other);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->text.ends_with("word\u2026"));
  EXPECT_LE(got->text.size() - 2, 220u);  // the ellipsis is three bytes, one character

  // A sentence end before character 80 does not count.
  std::string short_sentence = "Short text.";
  while (short_sentence.size() < 240) short_sentence += " word";
  got = clean_summary(short_sentence, "", Script::other);
  ASSERT_TRUE(got.has_value()) << static_cast<int>(got.error());
  EXPECT_TRUE(got->text.starts_with("Short text. word"));
  EXPECT_TRUE(got->text.ends_with("word\u2026"));

  // No white space at all leaves the ellipsis alone, which is too short.
  EXPECT_EQ(clean_summary(std::string(300, 'x'), "", Script::other).error(), SummaryRejection::too_short);
}

TEST(CleanSummary, Refusals) {
  struct Case {
    const char* name;
    std::string_view model;
    std::string_view source;
    Script expected;
    std::optional<SummaryRejection> rejection;
  };
  const Case cases[] = {
      {"refusal", "I'm sorry, I can't summarise this.", "", Script::other, SummaryRejection::refusal},
      {"curly refusal", "I\u2019m unable to read this message at all", "", Script::other, SummaryRejection::refusal},
      {"not a refusal", "Sorry for the delay, the report is ready", "", Script::other, std::nullopt},
      {"eleven letters", "Pay invoices", "", Script::other, SummaryRejection::too_short},
      {"twelve letters", "Pay invoicess", "", Script::other, std::nullopt},
      {"empty after cleaning", "https://x.example", "", Script::other, SummaryRejection::too_short},
      {"grouped number matches", "The quote came to $4,500 in total", "about 4500 dollars", Script::other,
       std::nullopt},
      {"number missing from source", "Sales grew by 45% this quarter", "Sales grew a lot", Script::other,
       SummaryRejection::unsupported_number},
      {"number word needs support", "They need three more chairs", "They need chairs", Script::other,
       SummaryRejection::unsupported_number},
      {"number word supported by digit", "They need three more chairs", "They need 3 chairs", Script::other,
       std::nullopt},
      {"wrong script", "The invoice is due on Friday", "الفاتورة", Script::arabic, SummaryRejection::wrong_script},
      {"any script", "The invoice is due on Friday", "", Script::other, std::nullopt},
      {"too short before refusal", "I cannot", "", Script::other, SummaryRejection::too_short},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = clean_summary(c.model, c.source, c.expected);
    if (c.rejection) {
      ASSERT_FALSE(got.has_value()) << got->text;
      EXPECT_EQ(got.error(), *c.rejection);
    } else {
      EXPECT_TRUE(got.has_value()) << static_cast<int>(got.error());
    }
  }
  const auto arabic = clean_summary("الفاتورة مستحقة يوم الجمعة", "", Script::arabic);
  ASSERT_TRUE(arabic.has_value());
  EXPECT_EQ(arabic->script, Script::arabic);
}

TEST(Numbers, NormalisesRunsAndWords) {
  struct Case {
    const char* name;
    std::string_view text;
    NumberSet numbers;
  };
  const Case cases[] = {
      {"grouping comma", "1,000", {"1000"}},
      {"plain", "1000", {"1000"}},
      {"fraction", "3.50", {"3.5"}},
      {"zero fraction", "3.0", {"3"}},
      {"leading zeros", "007", {"7"}},
      {"both separators", "1.234,5", {"1234.5"}},
      {"grouping dots", "1.234.567", {"1234567"}},
      {"single dot decimal", "1.000", {"1"}},
      {"odd groups", "1,23,4", {"1", "23", "4"}},
      {"arabic decimal", "\u0663\u066B\u0665", {"3.5"}},
      {"arabic grouping", "\u0661\u066C\u0660\u0660\u0660", {"1000"}},
      {"separator not followed by digit", "5, 6.", {"5", "6"}},
      {"fullwidth and devanagari", "\uFF14\uFF15 \u0967", {"45", "1"}},
      {"vulgar fraction", "\u00BD", {"\u00BD"}},
      {"english words", "Twenty five hundred", {"20", "5", "100"}},
      {"arabic word with article", "الثلاثة", {"3"}},
      {"arabic word with prefix", "وخمسة بالف", {"5", "1000"}},
      {"hamza alef and marks", "أربعة إثنين", {"4", "2"}},
      {"two-letter rest never matches", "بست", {}},
      {"exact two-letter word", "ست", {"6"}},
      {"words inside words", "someone", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(numbers_in(c.text), c.numbers);
  }
  EXPECT_EQ(strip_leading_zeros("000"), "0");
  EXPECT_EQ(number_words("Hello, عـشَرة!"), (std::vector<std::string>{"hello", "عشرة"}));
}

}  // namespace
}  // namespace velmorant::summary
