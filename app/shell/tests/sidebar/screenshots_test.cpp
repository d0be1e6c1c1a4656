// Pictures of the sidebar's views in both appearances, for review.
#include <gtest/gtest.h>

#include <QVBoxLayout>

#include "palette/screenshot.hpp"
#include "palette/theme_scope.hpp"
#include "velmorant/shell/labels/thread_labels_view.hpp"
#include "velmorant/shell/reader/surfaces.hpp"
#include "velmorant/shell/sidebar/split_bar.hpp"

namespace velmorant::shell {
namespace {

using bindings::LabelColour;
using bindings::Triage;

class SidebarScreenshots : public ::testing::Test {
 protected:
  testing::ThemeScope theme_;
};

TEST_F(SidebarScreenshots, SplitBar) {
  for (const auto size : {Theme::TextSize::medium, Theme::TextSize::large}) {
    theme_.setTextSize(size);
    sidebar::SplitBar bar;
    bar.selected = sidebar::InboxSplit::split(Triage::decide);
    bar.counts = {{sidebar::InboxSplit::split(Triage::act), 12},
                  {sidebar::InboxSplit::split(Triage::decide), 4},
                  {sidebar::InboxSplit::split(Triage::read), 1234},
                  {sidebar::InboxSplit::split(Triage::discard), 87},
                  {sidebar::InboxSplit::split(Triage::unsure), 0}};
    bar.refreshTabs();
    bar.resize(bar.sizeHint().width() + 40, 38);
    bar.show();
    testing::screenshot(bar, size == Theme::TextSize::large ? "split-bar-large" : "split-bar",
                        [&] { bar.refreshTabs(); });
  }
}

TEST_F(SidebarScreenshots, LabelChips) {
  reader::SurfaceView surface(Theme::surfaceCard());
  auto* layout = new QVBoxLayout(&surface);
  layout->setContentsMargins(12, 10, 12, 10);
  const std::vector<std::vector<labels::ShownLabel>> rows{
      {{"Work", LabelColour::sky}, {"Travel", LabelColour::mint}, {"Receipts", LabelColour::amber}},
      {{"Family", LabelColour::pink}, {"عمل", LabelColour::green}, {"Slate", LabelColour::slate}},
      {{std::string("A label with a name far too long to be shown whole in one chip"), LabelColour::violet},
       {"Red", LabelColour::red}, {"Cut off at the edge", LabelColour::cyan}}};
  for (const auto& row : rows) {
    auto* chips = new labels::ThreadLabelsView(&surface);
    chips->setLabels(row);
    chips->setFixedSize(380, 24);
    layout->addWidget(chips);
  }
  surface.resize(404, 104);
  surface.show();
  testing::screenshot(surface, "label-chips");
}

}  // namespace
}  // namespace velmorant::shell
