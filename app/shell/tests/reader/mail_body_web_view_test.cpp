// The scroll decision of body views, without a web engine.
#include "velmorant/shell/reader/body_views.hpp"

#include <gtest/gtest.h>

namespace velmorant::shell::reader {
namespace {

WheelFacts fitting() {
  WheelFacts facts;
  facts.deltaX = 0;
  facts.deltaY = -120;
  facts.hasEnclosingScroll = true;
  facts.mailExists = true;
  facts.reportsHeights = true;
  facts.pageHeight = 500;
  facts.magnification = 1;
  facts.boundsHeight = 900;
  return facts;
}

TEST(MailBodyWebView, AGestureGoesToTheColumnWhenThePageFitsOrItsOwnerScrollsIt) {
  struct Case {
    const char* what;
    void (*change)(WheelFacts&);
    bool outer;
  };
  const std::vector<Case> cases = {
      {"vertical over a page that fits", [](WheelFacts&) {}, true},
      {"diagonal, more vertical", [](WheelFacts& f) { f.deltaX = 60; }, true},
      {"as much across as down", [](WheelFacts& f) { f.deltaX = 120; }, true},
      {"horizontal over a short page", [](WheelFacts& f) { f.deltaX = 200; }, false},
      {"no scroll view around it", [](WheelFacts& f) { f.hasEnclosingScroll = false; }, false},
      {"the mail view is gone", [](WheelFacts& f) { f.mailExists = false; }, false},
      {"nobody listens to heights", [](WheelFacts& f) { f.reportsHeights = false; }, false},
      {"height not known yet", [](WheelFacts& f) { f.pageHeight.reset(); }, false},
      {"page taller than the view", [](WheelFacts& f) { f.pageHeight = 1200; }, false},
      {"page one point taller than the view fits", [](WheelFacts& f) { f.pageHeight = 901; }, true},
      {"magnified twice: 1000 > 901", [](WheelFacts& f) { f.magnification = 2; }, false},
      // While the reader scrolls the page with its column, the page never scrolls up or down itself.
      {"scrolled by its owner, a page taller than the view",
       [](WheelFacts& f) {
         f.scrolledByOwner = true;
         f.pageHeight = 50000;
       },
       true},
      {"scrolled by its owner, height not known yet",
       [](WheelFacts& f) {
         f.scrolledByOwner = true;
         f.pageHeight.reset();
       },
       true},
      {"scrolled by its owner, sideways",
       [](WheelFacts& f) {
         f.scrolledByOwner = true;
         f.pageHeight = 50000;
         f.deltaX = 200;
       },
       false},
      {"scrolled by its owner, no scroll view around it",
       [](WheelFacts& f) {
         f.scrolledByOwner = true;
         f.hasEnclosingScroll = false;
       },
       false},
      {"scrolled by its owner, the mail view is gone",
       [](WheelFacts& f) {
         f.scrolledByOwner = true;
         f.mailExists = false;
       },
       false},
  };
  for (const auto& c : cases) {
    WheelFacts facts = fitting();
    c.change(facts);
    EXPECT_EQ(wheelGoesOut(facts), c.outer) << c.what;
  }
}

}  // namespace
}  // namespace velmorant::shell::reader
