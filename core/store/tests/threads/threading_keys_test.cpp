/*
 * Checks three thread-keying helpers that take plain values, so no store or fixture is needed.
 * Subjects become a grouping key plus a flag for a removed reply or forward prefix, message ids
 * are reduced to their bare text, and a container count is accepted or rejected by account type.
 * The first two tests loop over tables, tracing the input text so that a failure names its row.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "velmorant/store/threads/threading.hpp"

namespace velmorant::threading {
namespace {

TEST(SubjectKey, StripsTagsPrefixesAndCountersInEveryListedLanguage) {
  struct Case {
    const char* subject;
    const char* key;
    bool prefix;
  };
  // The flag records a removed prefix, not a removed tag: "[tag] Meeting" gives "meeting" with
  // false, "[a] [b] Re: Meeting" the same key with true. A prefix needs its colon, so "Re x" stays
  // whole, and "Re:" leaves an empty key.
  const Case cases[] = {
      {"RE: [list] Fwd:  Hello   World", "hello world", true},
      {"Re[2]: x", "x", true},
      {"Re (3): x", "x", true},
      {"Re[]: x", "x", true},
      {"AW: WG: x", "x", true},
      {"SV\xEF\xBC\x9Ax", "x", true},
      {"رد: x", "x", true},
      {"إعادة توجيه: x", "x", true},  // hamza alef and teh marbuta fold to the listed spelling
      {"الرد: x", "x", true},
      {"Antw: Doorst: x", "x", true},
      {"RIF: TR: Réf: Ref: VS: x", "x", true},
      {"Fwd: x", "x", true},
      {"FW : x", "x", true},
      {"Reunion: x", "reunion: x", false},
      {"Re x", "re x", false},
      {"Re[a]: x", "re[a]: x", false},
      {"[tag] Meeting", "meeting", false},
      {"[a] [b] Re: Meeting", "meeting", true},
      {"Re:", "", true},
      {"[unclosed Meeting", "[unclosed meeting", false},
      {"  Budget\t Q3 ", "budget q3", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    const SubjectKey got = subject_key(c.subject);
    EXPECT_EQ(got.key, c.key);
    EXPECT_EQ(got.prefix, c.prefix);
  }
}

TEST(NormalizeMessageId, TrimsBracketsAndKeepsCase) {
  struct Case {
    const char* text;
    std::optional<std::string> id;
  };
  // Nested brackets and the spaces inside them go too, and text with nothing left gives no id
  // rather than an empty one.
  const Case cases[] = {
      {"  <<part-1.x9>>  ", "part-1.x9"},
      {"<a@b>", "a@b"},
      {"< spaced@x >", "spaced@x"},
      {"Part-1.X9", "Part-1.X9"},
      {"<>", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalize_message_id(c.text), c.id);
  }
}

TEST(CheckExclusiveContainers, OnlyExclusiveAccountsNeedExactlyOne) {
  EXPECT_TRUE(check_exclusive_containers(false, 1));
  EXPECT_TRUE(check_exclusive_containers(true, 0));
  EXPECT_TRUE(check_exclusive_containers(true, 3));
  // Zero and two sit on either side of the one allowed count.
  for (std::size_t n : {std::size_t{0}, std::size_t{2}}) {
    auto got = check_exclusive_containers(false, n);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, CoreError::Kind::InvalidArgument);
    EXPECT_EQ(got.error().message,
              "an exclusive-folder account needs exactly one container, got " + std::to_string(n));
  }
}

}  // namespace
}  // namespace velmorant::threading
