/*
 * Runs a table of AiError values through their own display text and through error_for_search_read
 * and error_for_rule. Each row holds one error with the text and the two translated errors it must
 * give, and a single loop checks them all. A second test covers two search errors that no row of
 * the table produces.
 */
#include "velmorant/ai/ai_error.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

using K = AiError::Kind;
using S = SearchReadError::Kind;
using R = RuleCompileError::Kind;

struct Translation {
  const char* name;
  AiError error;
  const char* shown;
  SearchReadError search;
  const char* search_shown;
  RuleCompileError rule;
};

// The two translations keep different amounts of detail. A prompt that is too long has its own
// kind for a search and loses its text, while for a rule it becomes Failed with a full sentence.
// An unsupported runtime becomes Failed in both.
const Translation kTranslations[] = {
    {"not_configured", AiError::not_configured("no model"), "not configured: no model",
     {S::NotConfigured, "no model"}, "not configured: no model", {R::NotConfigured, "no model"}},
    {"unsupported", AiError::unsupported(), "not supported by this runtime",
     {S::Failed, "not supported by this runtime"}, "failed: not supported by this runtime",
     {R::Failed, "not supported by this runtime"}},
    {"too_long", AiError::too_long(), "the prompt is too long for this model", {S::TooLong, ""},
     "the search is too long", {R::Failed, "the rule prompt does not fit this model"}},
    {"rate_limited", AiError::rate_limited(), "rate limited", {S::Busy, ""}, "the model is busy", {R::Busy, ""}},
    {"failed", AiError::failed("disk"), "runtime failed: disk", {S::Failed, "disk"}, "failed: disk",
     {R::Failed, "disk"}},
};

TEST(AiError, TextsAndTranslations) {
  for (const auto& c : kTranslations) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.display(), c.shown);
    EXPECT_EQ(ai::error_for_search_read(c.error), c.search);
    EXPECT_EQ(ai::error_for_search_read(c.error).display(), c.search_shown);
    EXPECT_EQ(ai::error_for_rule(c.error), c.rule);
  }
}

TEST(AiError, SearchReaderOwnTexts) {
  EXPECT_EQ((SearchReadError{S::Empty, {}}.display()), "the search is empty");
  EXPECT_EQ((SearchReadError{S::NotASearch, {}}.display()), "the model's answer was not a search");
}

}  // namespace
}  // namespace velmorant
