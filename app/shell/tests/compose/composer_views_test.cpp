// The composer's small views: the floating format bar, the font/size/colour panel and the label
// that assistive technologies can press.
#include <QAccessible>
#include <QToolButton>

#include <gtest/gtest.h>

#include <velmorant/models/compose_markup.hpp>
#include <velmorant/platform/user_defaults.hpp>

#include "support/qt_app.hpp"
#include "support/temp_folder.hpp"
#include "velmorant/shell/commands/command_registry.hpp"
#include "velmorant/shell/compose/format_bar.hpp"
#include "velmorant/shell/compose/format_panel.hpp"
#include "velmorant/shell/compose/pressable_label.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {
namespace {

using bindings::CommandId;
using Action = FormatBar::Action;

class ComposerViewsTest : public ::testing::Test {
 protected:
  ComposerViewsTest() {
    platform::testing::app();
    defaults_ = std::make_shared<platform::UserDefaults>(folder_.path() / "velmorant.conf");
    Theme::useDefaults(defaults_);
  }
  ~ComposerViewsTest() override { Theme::useDefaults(nullptr); }
  void textSize(const char* raw) { ASSERT_TRUE(defaults_->setText(Theme::textSizeKey, raw)); }

  platform::testing::TempFolder folder_;
  std::shared_ptr<platform::UserDefaults> defaults_;
};

TEST_F(ComposerViewsTest, FormatBarButtonsReportTheirActionsInOrder) {
  FormatBar bar;
  std::vector<Action> seen;
  bar.onAction = [&](const Action& action) { seen.push_back(action); };
  struct Case {
    const char* title;
    const char* name;
    Action action;
  };
  const std::vector<Case> cases = {
      {"B", "Bold", Action::run(CommandId::bold)},
      {"I", "Italic", Action::run(CommandId::italic)},
      {"U", "Underline", Action::run(CommandId::underline)},
      {"\u2022 List", "Bulleted list", Action::run(CommandId::bulletList)},
      {"1. List", "Numbered list", Action::run(CommandId::numberedList)},
      {"\u275D", "Quote", Action::run(CommandId::quoteBlock)},
      {"\u21C4", "Paragraph direction", Action::flipDirection()},
      {"Font \u00B7 Size \u00B7 Colour", "Font, size and colour", Action::togglePanel()},
      {"Link", "Add link", Action::run(CommandId::addLink)},
  };
  ASSERT_EQ(bar.buttons().size(), cases.size());
  ASSERT_EQ(bar.actions().size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    QToolButton* button = bar.buttons()[i];
    EXPECT_EQ(button->text(), QString::fromUtf8(cases[i].title)) << i;
    EXPECT_EQ(button->accessibleName(), QString::fromUtf8(cases[i].name)) << i;
    button->click();
    ASSERT_EQ(seen.size(), i + 1);
    EXPECT_TRUE(seen.back() == cases[i].action) << cases[i].name;
  }
  // The seventh flips the direction, the eighth opens the panel; out-of-range tags do nothing.
  EXPECT_EQ(bar.actions()[6].kind, Action::Kind::direction);
  EXPECT_EQ(bar.actions()[7].kind, Action::Kind::panel);
  bar.tapped(9);
  bar.tapped(-1);
  EXPECT_EQ(seen.size(), cases.size());
  bar.onAction = nullptr;
  bar.buttons()[0]->click();  // no callback: nothing happens
}

TEST_F(ComposerViewsTest, FormatBarTextFollowsTheTextSizeAndOnlyBoldIsBold) {
  struct Case {
    const char* raw;
    int points;
  };
  for (const Case& c : {Case{"1", 12}, Case{"2", 14}, Case{"0", 12}}) {
    textSize(c.raw);
    FormatBar bar;
    for (std::size_t i = 0; i < bar.buttons().size(); ++i) {
      const QFont font = bar.buttons()[i]->font();
      EXPECT_EQ(font.pointSize(), c.points) << c.raw << " button " << i;
      EXPECT_EQ(font.weight() == QFont::Bold, i == 0) << c.raw << " button " << i;
    }
  }
}

TEST_F(ComposerViewsTest, FormatPanelColumnsWithAndWithoutKeys) {
  const std::vector<std::pair<const char*, CommandId>> items = {
      {"Default", CommandId::fontDefault}, {"Sans", CommandId::fontSans},       {"Serif", CommandId::fontSerif},
      {"Mono", CommandId::fontMono},       {"Larger", CommandId::sizeUp},       {"Smaller", CommandId::sizeDown},
      {"Default", CommandId::colorDefault}, {"Red", CommandId::colorRed},       {"Orange", CommandId::colorOrange},
      {"Green", CommandId::colorGreen},    {"Teal", CommandId::colorTeal},      {"Blue", CommandId::colorBlue},
      {"Purple", CommandId::colorPurple}};
  std::vector<CommandId> picked;
  FormatPanel bare(nullptr, [&](CommandId id) { picked.push_back(id); });
  ASSERT_EQ(bare.ids().size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(bare.ids()[i], items[i].second) << i;
    EXPECT_EQ(bare.buttons()[i]->text(), QString::fromUtf8(items[i].first)) << i;
    bare.buttons()[i]->click();
    ASSERT_EQ(picked.size(), i + 1);
    EXPECT_EQ(picked.back(), items[i].second) << i;
  }

  const CommandRegistry registry = CommandRegistry::fromCore();
  FormatPanel keyed(&registry, [](CommandId) {});
  bool anyKey = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto keys = registry.keys(items[i].second);
    QString expected = QString::fromUtf8(items[i].first);
    if (!keys.empty()) {
      expected += QStringLiteral("   ") + QString::fromStdString(keys.front());
      anyKey = true;
    }
    EXPECT_EQ(keyed.buttons()[i]->text(), expected) << i;
  }
  EXPECT_TRUE(anyKey);  // the catalogue binds some of these
}

TEST_F(ComposerViewsTest, OnlyTheSixColoursAreTinted) {
  FormatPanel panel(nullptr, [](CommandId) {});
  const std::vector<std::pair<CommandId, bindings::TextColor>> colours = {
      {CommandId::colorRed, bindings::TextColor::red},     {CommandId::colorOrange, bindings::TextColor::orange},
      {CommandId::colorGreen, bindings::TextColor::green}, {CommandId::colorTeal, bindings::TextColor::teal},
      {CommandId::colorBlue, bindings::TextColor::blue},   {CommandId::colorPurple, bindings::TextColor::purple}};
  for (std::size_t i = 0; i < panel.ids().size(); ++i) {
    const QVariant tint = panel.buttons()[i]->property("tint");
    const auto colour = std::find_if(colours.begin(), colours.end(), [&](const auto& c) { return c.first == panel.ids()[i]; });
    if (colour == colours.end()) {
      EXPECT_FALSE(tint.isValid()) << i;  // fonts, sizes and the default colour keep the button's text colour
      continue;
    }
    const auto rgb = models::ComposeMarkup::color(colour->second);
    ASSERT_TRUE(rgb.has_value());
    const QColor expected = QColor::fromRgbF(static_cast<float>(rgb->red), static_cast<float>(rgb->green),
                                             static_cast<float>(rgb->blue), 1.0F);
    EXPECT_EQ(tint.value<QColor>(), expected) << i;
    EXPECT_EQ(panel.buttons()[i]->palette().color(QPalette::ButtonText), expected) << i;
  }
}

TEST_F(ComposerViewsTest, APressableLabelAnswersAnAccessiblePressOnlyWithACallback) {
  PressableLabel label(QStringLiteral("Reply to Ann"));
  EXPECT_FALSE(label.accessibilityPress());
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&label);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->role(), QAccessible::StaticText);
  EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Reply to Ann"));
  ASSERT_NE(face->actionInterface(), nullptr);
  EXPECT_EQ(face->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
  face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());  // nothing set: nothing happens

  int presses = 0;
  label.onPress = [&] { ++presses; };
  label.setAccessibleRole(QAccessible::Button);
  EXPECT_EQ(face->role(), QAccessible::Button);
  face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(presses, 1);
  EXPECT_TRUE(label.accessibilityPress());
  EXPECT_EQ(presses, 2);
}

}  // namespace
}  // namespace velmorant::shell
