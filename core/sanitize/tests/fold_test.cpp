#include "velmorant/sanitize/fold.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velmorant::fold {
namespace {

using Kind = CharFold::Kind;

TEST(FoldChar, ClassifiesByTable) {
  struct Case {
    const char* name;
    char32_t c;
    CharFold expected;
  };
  const Case cases[] = {
      {"ascii", U'A', {Kind::Keep, 0}},
      {"accented latin", U'\u00E9', {Kind::Keep, 0}},
      {"latin combining mark", U'\u0301', {Kind::Keep, 0}},
      {"fatha", U'\u064E', {Kind::Drop, 0}},
      {"wavy hamza below", U'\u065F', {Kind::Drop, 0}},
      {"superscript alef", U'\u0670', {Kind::Drop, 0}},
      {"tatweel", U'\u0640', {Kind::Drop, 0}},
      {"arabic letter mark", U'\u061C', {Kind::Drop, 0}},
      {"zwnj", U'\u200C', {Kind::Drop, 0}},
      {"rlm", U'\u200F', {Kind::Drop, 0}},
      {"rlo", U'\u202E', {Kind::Drop, 0}},
      {"first strong isolate", U'\u2068', {Kind::Drop, 0}},
      {"bom", U'\uFEFF', {Kind::Drop, 0}},
      {"alef madda", U'\u0622', {Kind::Replace, U'\u0627'}},
      {"alef hamza below", U'\u0625', {Kind::Replace, U'\u0627'}},
      {"alef wasla", U'\u0671', {Kind::Replace, U'\u0627'}},
      {"waw hamza", U'\u0624', {Kind::Replace, U'\u0648'}},
      {"alef maksura", U'\u0649', {Kind::Replace, U'\u064A'}},
      {"farsi yeh", U'\u06CC', {Kind::Replace, U'\u064A'}},
      {"teh marbuta", U'\u0629', {Kind::Replace, U'\u0647'}},
      {"keheh", U'\u06A9', {Kind::Replace, U'\u0643'}},
      {"arabic-indic seven", U'\u0667', {Kind::Replace, U'7'}},
      {"persian four", U'\u06F4', {Kind::Replace, U'4'}},
      {"presentation form A", U'\uFB50', {Kind::Compatibility, 0}},
      {"presentation form B", U'\uFEFB', {Kind::Compatibility, 0}},
      {"fullwidth", U'\uFF21', {Kind::Compatibility, 0}},
      {"plain alef", U'\u0627', {Kind::Keep, 0}},
      {"word joiner is kept", U'\u2060', {Kind::Keep, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fold_char(c.c), c.expected);
  }
}

std::vector<std::size_t> offs(std::initializer_list<std::size_t> l) { return l; }

TEST(FoldWithOffsets, FoldsAndMapsEveryByteToItsSource) {
  struct Case {
    const char* name;
    std::string source;
    std::string folded;
    std::vector<std::size_t> offsets;
  };
  const Case cases[] = {
      {"empty", "", "", offs({0})},
      {"ascii unchanged", "ab", "ab", offs({0, 1, 2})},
      {"only dropped characters", "\u064E\u0640\u200F", "", offs({7})},
      {"two-byte replaced by two-byte", "\u0623", "\u0627", offs({0, 0, 2})},
      {"arabic-indic digit becomes one byte", "\u0663x", "3x", offs({0, 2, 3})},
      {"ligature becomes two letters", "\uFEFB", "\u0644\u0627", offs({0, 0, 0, 0, 3})},
      {"fullwidth capitals", "\uFF21\uFF22\uFF23", "ABC", offs({0, 3, 6, 9})},
      {"accented latin unchanged", "caf\u00E9", "caf\u00E9", offs({0, 1, 2, 3, 3, 5})},
      {"isolated alef wasla folds twice", "\uFB50", "\u0627", offs({0, 0, 3})},
      {"isolated fathatan becomes a space", "\uFE70", " ", offs({0, 3})},
      {"ligature with four letters", "\uFDF2", "\u0627\u0644\u0644\u0647",
       offs({0, 0, 0, 0, 0, 0, 0, 0, 3})},
      {"tashkeel and tatweel inside a word", "\u0643\u064E\u0640\u062A", "\u0643\u062A",
       offs({0, 0, 6, 6, 8})},
      {"ill-formed bytes copied", "a\xFF" "b", "a\xFF" "b", offs({0, 1, 2, 3})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FoldedText f = fold_with_offsets(c.source);
    EXPECT_EQ(f.text, c.folded);
    EXPECT_EQ(f.offsets, c.offsets);
    EXPECT_EQ(fold_text(c.source), c.folded);
  }
}

TEST(FoldWithOffsets, TokenOffsetsCutTheSourceAtWordBoundaries) {
  // A word with harakat, tatweel and a direction mark between two plain words: the folded word
  // maps back onto exactly the source word.
  const std::string source = "x \u200F\u0643\u064E\u062A\u0640\u0627\u0628 y";
  const FoldedText f = fold_with_offsets(source);
  const std::string word = "\u0643\u062A\u0627\u0628";
  const std::size_t at = f.text.find(word);
  ASSERT_NE(at, std::string::npos);
  const std::size_t start = f.offsets[at];
  const std::size_t end = f.offsets[at + word.size()];
  EXPECT_EQ(source.substr(start, end - start), "\u0643\u064E\u062A\u0640\u0627\u0628");
}

TEST(StripArabicArticle, RemovesOnePrefix) {
  struct Case {
    const char* name;
    std::string token;
    std::optional<std::string> rest;
  };
  const Case cases[] = {
      {"waw-al with four letters", "\u0648\u0627\u0644\u0643\u062A\u0627\u0628", "\u0643\u062A\u0627\u0628"},
      {"beh-al", "\u0628\u0627\u0644\u0628\u064A\u062A", "\u0628\u064A\u062A"},
      {"kaf-al", "\u0643\u0627\u0644\u0628\u064A\u062A", "\u0628\u064A\u062A"},
      {"feh-al", "\u0641\u0627\u0644\u0628\u064A\u062A", "\u0628\u064A\u062A"},
      {"waw-al with two letters", "\u0648\u0627\u0644\u062F\u064A", std::nullopt},
      {"al with four letters", "\u0627\u0644\u0643\u062A\u0627\u0628", "\u0643\u062A\u0627\u0628"},
      {"al with two letters", "\u0627\u0644\u0644\u0647", std::nullopt},
      {"lam-lam", "\u0644\u0644\u0628\u064A\u062A", "\u0628\u064A\u062A"},
      {"no article", "\u0643\u062A\u0627\u0628", std::nullopt},
      {"latin", "alkitab", std::nullopt},
      {"empty", "", std::nullopt},
      {"only one prefix removed", "\u0648\u0627\u0644\u0627\u0644\u0628\u064A\u062A",
       "\u0627\u0644\u0628\u064A\u062A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rest = strip_arabic_article(c.token);
    ASSERT_EQ(rest.has_value(), c.rest.has_value());
    if (rest) {
      EXPECT_EQ(*rest, *c.rest);
      // A tail of the input, not a copy.
      EXPECT_EQ(rest->data() + rest->size(), c.token.data() + c.token.size());
    }
  }
}

}  // namespace
}  // namespace velmorant::fold
