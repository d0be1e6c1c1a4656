/*
 * Pins the text of the scripts run in a mail page: the fixed ones by length, the others by how
 * their numbers are written.
 */
#include "page_scripts.hpp"

#include <gtest/gtest.h>

namespace velmorant::render {
namespace {

TEST(PageScripts, FixedScriptsKeepTheirLength) {
  EXPECT_EQ(scripts::pageHeight().size(), 953);
  EXPECT_EQ(scripts::retry().size(), 291);
  EXPECT_EQ(scripts::release().size(), 889);
  EXPECT_TRUE(scripts::pageHeight().contains("window.webkit.messageHandlers.vlPageHeight.postMessage(h)"));
}

TEST(PageScripts, ScrollAndTextSizeTexts) {
  // A whole offset keeps one decimal (1200 gives `1200.0`), and 0.1 stays `0.1` without binary
  // digits.
  const std::pair<double, const char*> scrolls[] = {{0.0, "0.0"}, {312.5, "312.5"}, {1200, "1200.0"}, {0.1, "0.1"}};
  for (const auto& [y, text] : scrolls) {
    EXPECT_EQ(scripts::scrollTo(y, 7),
              QStringLiteral("window.vlScrollTo ? window.vlScrollTo(%1, 7) : window.scrollTo(0, %1)").arg(text));
  }
  // Percentages are rounded, not cut: 1.15 * 100 falls just under 115 in a double, and 12.5 goes
  // up to 13.
  const std::pair<double, const char*> sizes[] = {{1.15, "115"}, {0.125, "13"}, {0.5, "50"}, {2, "200"}};
  for (const auto& [scale, percent] : sizes) {
    EXPECT_EQ(scripts::textSize(scale),
              QStringLiteral("document.documentElement.style.setProperty('-webkit-text-size-adjust', '%1%', "
                             "'important')")
                  .arg(percent));
  }
}

}  // namespace
}  // namespace velmorant::render
