// Pictures of the sidebar's views in both appearances, for review.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "palette/screenshot.hpp"
#include "palette/theme_scope.hpp"
#include "velmorant/shell/commands/command_registry.hpp"
#include "velmorant/shell/labels/label_picker.hpp"
#include "velmorant/shell/labels/thread_labels_view.hpp"
#include "velmorant/shell/palette/palette_view.hpp"
#include "velmorant/shell/palette/palette_model.hpp"
#include "velmorant/shell/reader/surfaces.hpp"
#include "velmorant/shell/sidebar/account_header_view.hpp"
#include "velmorant/shell/sidebar/search_bar.hpp"
#include "velmorant/shell/sidebar/sidebar_view_controller.hpp"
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

TEST_F(SidebarScreenshots, LabelPickerInThePalette) {
  bindings::LabelList catalogue;
  bindings::LabelGroupInfo status;
  status.id = 1;
  status.name = "Status";
  status.exclusive = true;
  catalogue.groups = {status};
  const std::tuple<std::int64_t, const char*, LabelColour, std::optional<std::int64_t>, bindings::LabelScope> made[] = {
      {10, "Waiting", LabelColour::amber, 1, bindings::LabelScope::server},
      {11, "Done", LabelColour::green, 1, bindings::LabelScope::server},
      {12, "Work", LabelColour::sky, std::nullopt, bindings::LabelScope::server},
      {13, "Receipts", LabelColour::brown, std::nullopt, bindings::LabelScope::local},
      {14, "Travel", LabelColour::mint, std::nullopt, bindings::LabelScope::server}};
  for (const auto& [id, name, colour, group, scope] : made) {
    bindings::LabelInfo label;
    label.id = id;
    label.name = name;
    label.colour = colour;
    label.group = group;
    label.scope = scope;
    catalogue.labels.push_back(label);
  }
  auto picker = std::make_shared<labels::LabelPicker>(
      3, catalogue, [] { return std::vector<bindings::LabelUse>{{10, 3}, {12, 2}}; }, [](std::int64_t, bool) {},
      labels::LabelPicker::Provider{"Gmail", "label"}, [catalogue] { return std::optional<bindings::LabelList>(catalogue); },
      [](const std::string&, bool) { return std::optional<std::int64_t>(); });
  QWidget window;
  window.resize(900, 560);
  window.show();
  auto* palette = new PaletteView(PaletteModel(CommandRegistry::fromCore()), &window);
  palette->setGeometry(window.rect());
  palette->show();
  palette->showPicker(picker, "3 threads", "Labels");
  EXPECT_EQ(palette->field()->placeholderText(), "Filter or create a label…");
  EXPECT_EQ(palette->hintLabel()->text(),
            "↑↓ choose · Enter add or remove · Alt+Enter create a Velmorant label · Esc close");
  testing::screenshot(window, "label-picker");
  palette->field()->setText("Tr");
  testing::screenshot(window, "label-picker-filtered");
}

TEST_F(SidebarScreenshots, SearchBar) {
  using V = bindings::SearchChipValue;
  bindings::SearchReading reading{};
  reading.chips = {{0, 8, V{V::From{"ann"}}}, {9, 15, V{V::Unread{}}}, {16, 20, V{V::FileKind{bindings::FileKind::pdf}}}};
  reading.people = {{"ann", bindings::PeopleField::from, 1, {"Ann Lee"}}};
  reading.total = 40;
  reading.relatedStart = 25;
  sidebar::SearchBar bar;
  bar.show(reading, 40, std::nullopt, std::nullopt, "Ctrl+Shift+S", "read by the on-device model");
  bar.resize(900, 40);
  bar.QWidget::show();
  testing::screenshot(bar, "search-bar");
}

TEST_F(SidebarScreenshots, Sidebar) {
  using bindings::ContainerRole;
  std::vector<bindings::ContainerInfo> folders;
  const std::pair<const char*, std::optional<ContainerRole>> named[] = {
      {"Inbox", ContainerRole::inbox}, {"Snoozed", ContainerRole::snoozed}, {"Drafts", ContainerRole::drafts},
      {"Sent", ContainerRole::sent},   {"Archive", ContainerRole::archive}, {"Junk", ContainerRole::junk},
      {"Trash", ContainerRole::trash}, {"Receipts", std::nullopt},          {"A folder with a long name", std::nullopt}};
  std::int64_t id = 1;
  for (const auto& [name, role] : named) {
    bindings::ContainerInfo folder;
    folder.id = id++;
    folder.name = name;
    folder.role = role;
    folder.unreadThreads = role == ContainerRole::inbox ? 24 : role == ContainerRole::junk ? 3 : 0;
    folders.push_back(folder);
  }
  std::vector<bindings::SidebarLabel> labels;
  const std::pair<const char*, LabelColour> labelled[] = {
      {"Work", LabelColour::sky}, {"Family", LabelColour::pink}, {"عمل", LabelColour::green}};
  for (const auto& [name, colour] : labelled) {
    bindings::SidebarLabel label;
    label.id = id++;
    label.name = name;
    label.colour = colour;
    label.unreadThreads = colour == LabelColour::sky ? 5 : 0;
    labels.push_back(label);
  }
  reader::SurfaceView surface(Theme::surfaceSidebar());
  auto* layout = new QVBoxLayout(&surface);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* sidebar = new sidebar::SidebarViewController(&surface);
  layout->addWidget(sidebar);
  sidebar::AccountHeaderView::Entry home{1, "Home", "ann@example.com", bindings::AccountColour::teal, std::nullopt, std::nullopt};
  sidebar::AccountHeaderView::Entry work{2, "Work", "ann@work.example", bindings::AccountColour::plum, "Needs sign-in",
                                         std::nullopt};
  sidebar->header()->show(home, {home, work});
  sidebar->show(folders, labels, sidebar::SidebarViewController::Selection::folder(1));
  surface.resize(240, 480);
  surface.show();
  testing::screenshot(surface, "sidebar");
  sidebar->table()->setFocus();
  testing::screenshot(surface, "sidebar-focused");
}

}  // namespace
}  // namespace velmorant::shell
