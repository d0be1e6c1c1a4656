// The initials rule: words are runs of letters and numbers, the first two count, each gives its
// first character upper-cased in full, joined by a zero-width non-joiner.
#include <gtest/gtest.h>

#include <QString>

#include "velmorant/shell/list/initials.hpp"

namespace velmorant::shell::list {
namespace {

const QString zwnj(QChar(0x200C));

TEST(Initials, CasesFromNames) {
  struct Case {
    const char* label;
    QString name;
    QString expected;
  };
  const Case cases[] = {
      {"two words", "ann lee", "A" + zwnj + "L"},
      {"one word", "bob", "B"},
      {"three words keep two", "mary ann lee", "M" + zwnj + "A"},
      {"hyphen and apostrophe split", "Mary-Jane O'Neil", "M" + zwnj + "J"},
      {"leading punctuation", "  \"(alex)\" smith", "A" + zwnj + "S"},
      {"chinese without spaces is one word", QString::fromUtf8("王小明"), QString::fromUtf8("王")},
      {"only spaces and punctuation", " -- ,. ", ""},
      {"empty", "", ""},
      {"digit starts a word", "3M support", "3" + zwnj + "S"},
      {"full case mapping", QString::fromUtf8("ßtraße x"), QString::fromUtf8("SS") + zwnj + "X"},
      {"arabic letters stay apart", QString::fromUtf8("محمد علي"), QString::fromUtf8("م") + zwnj + QString::fromUtf8("ع")},
      {"combining mark stays with its letter", QString::fromUtf8("e\u0301mile zola"),
       QString::fromUtf8("E\u0301") + zwnj + "Z"},
      {"emoji separate words", QString::fromUtf8("ann 😀 lee"), "A" + zwnj + "L"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(initials(c.name), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace velmorant::shell::list
