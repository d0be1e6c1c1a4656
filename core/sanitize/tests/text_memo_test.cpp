#include "text_memo.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "velmorant/sanitize/sanitizer.hpp"

namespace velmorant::html {
namespace {

TEST(TextMemo, FindsOnlyTheSameTextAndStaysWithinItsBound) {
  detail::TextMemo<std::string> memo(1000);
  memo.keep("p{color:red}", "kept red", 8);
  ASSERT_NE(memo.find("p{color:red}"), nullptr);
  EXPECT_EQ(*memo.find("p{color:red}"), "kept red");
  EXPECT_EQ(memo.find("p{color:red} "), nullptr);
  EXPECT_EQ(memo.find("P{color:red}"), nullptr);
  EXPECT_EQ(memo.find(""), nullptr);

  // An entry larger than the whole bound is never kept, and the ones before it stay.
  memo.keep(std::string(2000, 'x'), "large", 5);
  EXPECT_EQ(memo.find(std::string(2000, 'x')), nullptr);
  EXPECT_NE(memo.find("p{color:red}"), nullptr);

  // One that would pass the bound drops everything kept before it.
  const std::string big(900, 'y');
  memo.keep(big, "big", 3);
  EXPECT_NE(memo.find(big), nullptr);
  EXPECT_EQ(memo.find("p{color:red}"), nullptr);
}

// Style sheets and style attributes served from the thread's memo give the body a thread with an
// empty memo gives, whatever came before: the same texts again, texts one byte apart, and more
// of them than the memo holds.
TEST(TextMemo, SanitisedBodiesDoNotDependOnWhatTheThreadSawBefore) {
  std::vector<std::string> bodies;
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i % 7);
    bodies.push_back("<style>p.c" + n + "{color:#123;position:fixed}a{background:url(http://e.test/" + n +
                     ".png)}</style><table><tr><td style=\"padding:" + n +
                     "px;background:url('http://e.test/bg.png')\">x</td></tr></table><p style=\"color:red;"
                     "position:absolute;margin:" + n + "px\">t</p>");
    // A sheet and a style one byte apart from the one before.
    bodies.push_back("<style>p.c" + n + "{color:#123;position:fixed}a{background:url(http://e.test/" + n +
                     ".png)} </style><p style=\"color:red;position:absolute;margin:" + n + "px \">t</p>");
  }
  // Enough distinct large sheets to fill the memo and start it again.
  for (int i = 0; i < 12; ++i) {
    std::string sheet = "<style>";
    for (int k = 0; k < 800; ++k) sheet += ".k" + std::to_string(i) + "_" + std::to_string(k) + "{margin:0}";
    bodies.push_back(sheet + "</style><p>x</p>");
  }
  const auto sanitise_all = [&bodies](bool twice) {
    std::vector<SanitizedBody> out;
    for (int round = 0; round < (twice ? 2 : 1); ++round) {
      out.clear();
      for (const std::string& body : bodies) out.push_back(sanitize_for_display(body, {}));
    }
    return out;
  };
  std::vector<SanitizedBody> fresh;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    // Each body in a thread of its own: nothing in its memo.
    std::thread([&] { fresh.push_back(sanitize_for_display(bodies[i], {})); }).join();
  }
  const std::vector<SanitizedBody> warm = sanitise_all(true);
  ASSERT_EQ(warm.size(), fresh.size());
  for (std::size_t i = 0; i < fresh.size(); ++i) EXPECT_EQ(warm[i], fresh[i]) << bodies[i];
}

}  // namespace
}  // namespace velmorant::html
