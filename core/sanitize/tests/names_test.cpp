/*
 * Pins down the keys under which Latin and Arabic spellings of a name compare equal. One table
 * feeds single words to name_keys, and the other feeds whole texts to text_name_keys, whose
 * expected lists hold the same kind of key in order of first appearance.
 */
#include "velmorant/sanitize/names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmorant::names {
namespace {

TEST(NameKeys, LatinAndArabicSpellingsMeet) {
  struct Case {
    const char* word;
    std::optional<std::string> key;
  };
  // A leading vowel leaves a middle dot, other vowels drop and a doubled consonant counts once. A
  // lone consonant gives no key, as adi and anna show, but xu passes because x becomes the two
  // letters ks.
  const Case cases[] = {
      {"karim", "krm"},
      {"\u0643\u0631\u064A\u0645", "krm"},  // كريم
      {"Karim", "krm"},
      {"ahmed", "\u00B7hmd"},
      {"\u0627\u062D\u0645\u062F", "\u00B7hmd"},  // احمد
      {"\u0623\u062D\u0645\u062F", "\u00B7hmd"},  // أحمد: the hamza form folds to alef
      {"fatimah", "ftm"},
      {"\u0641\u0627\u0637\u0645\u0647", "ftm"},  // فاطمه
      {"\u0641\u0627\u0637\u0645\u0629", "ftm"},  // فاطمة: teh marbuta folds to heh
      {"smith", "smth"},
      {"philip", "flp"},
      {"hassan", "hsn"},
      {"\u062D\u0633\u0646", "hsn"},              // حسن
      {"\u0627\u0644\u062D\u0633\u0646", "hsn"},  // الحسن
      {"adi", std::nullopt},
      {"\u0639\u062F\u064A", std::nullopt},  // عدي
      {"anna", std::nullopt},
      {"xu", "ks"},
      {"\u0627\u0644\u064A", std::nullopt},  // الي keeps its article
      {"Jos\u00E9", "js"},                   // the accent goes with the combining marks
      {"djamel", "jml"},
      {"yusuf", "ysf"},
      {"walid", "wld"},
      {"\u00C7elik", "clk"},
      {"", std::nullopt},
      {"42", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(name_keys(c.word), c.key);
  }
}

TEST(TextNameKeys, SplitsWordsAndKeepsFirstOccurrences) {
  struct Case {
    const char* text;
    std::vector<std::string> keys;
  };
  // Words without a key are skipped, so Anna Maria leaves just mr, and nothing after the at sign
  // adds a key.
  const Case cases[] = {
      {"john.smith@example.com", {"jhn", "smth"}},
      {"Anna Maria", {"mr"}},
      {"Karim \u0643\u0631\u064A\u0645", {"krm"}},
      {"Ahmed al-Hassan", {"\u00B7hmd", "hsn"}},
      {"karim_2024+news@x.org", {"krm", "ns"}},
      {"O\u2019Brien", {"\u00B7brn"}},
      {"", {}},
      {"@example.com", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_name_keys(c.text), c.keys);
  }
}

}  // namespace
}  // namespace velmorant::names
