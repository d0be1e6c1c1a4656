#include "velmorant/shell/settings/general_pane.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "palette/theme_scope.hpp"

namespace velmorant::shell {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ExecArgument, QuotesAndEscapesAsDesktopEntriesRequire) {
  struct Case {
    std::string argument;
    std::string value;
  };
  const Case cases[] = {
      {"/usr/bin/velmorant", "/usr/bin/velmorant"},
      {"/opt/My Apps/velmorant", "\"/opt/My Apps/velmorant\""},
      {"/home/a$b/velmorant", "\"/home/a\\\\$b/velmorant\""},  // \$ inside quotes, the backslash doubled
      {"/home/a\"b", "\"/home/a\\\\\"b\""},
      {"/home/a\\b", "\"/home/a\\\\\\\\b\""},
      {"/home/100%/v", "/home/100%%/v"},
      {"/home/it's/v", "\"/home/it's/v\""},
  };
  for (const Case& c : cases) {
    const auto value = execArgument(c.argument);
    ASSERT_TRUE(value.has_value()) << c.argument;
    EXPECT_EQ(*value, c.value) << c.argument;
  }
  EXPECT_FALSE(execArgument("/home/a\nb").has_value());
  EXPECT_FALSE(execArgument("").has_value());
}

class AutostartTest : public ::testing::Test {
 protected:
  testing::ThemeScope theme_;
  fs::path folder_ = theme_.folder() / "config" / "autostart";
  AutostartLoginItem item_{folder_, "co.tevrin.velmorant", "/opt/My Apps/velmorant"};
};

TEST_F(AutostartTest, RegisterWritesTheEntryAndUnregisterRemovesIt) {
  EXPECT_EQ(item_.status(), LoginItem::Status::notRegistered);
  ASSERT_TRUE(item_.registerItem().has_value());
  EXPECT_EQ(item_.entryPath(), folder_ / "co.tevrin.velmorant.desktop");
  EXPECT_EQ(item_.status(), LoginItem::Status::enabled);
  const std::string text = read(item_.entryPath());
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/My Apps/velmorant\"\n"), std::string::npos);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
  ASSERT_TRUE(item_.unregisterItem().has_value());
  EXPECT_FALSE(fs::exists(item_.entryPath()));
  EXPECT_TRUE(item_.unregisterItem().has_value());  // already gone
}

TEST_F(AutostartTest, HiddenEntryIsNotEnabled) {
  fs::create_directories(folder_);
  struct Case {
    const char* text;
    LoginItem::Status status;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nType=Application\nHidden=true\n", LoginItem::Status::notRegistered},
      {"[Desktop Entry]\nHidden = true\n", LoginItem::Status::notRegistered},
      {"[Desktop Entry]\nHidden=false\n", LoginItem::Status::enabled},
      {"[Desktop Entry]\nType=Application\n[Desktop Action x]\nHidden=true\n", LoginItem::Status::enabled},
  };
  for (const Case& c : cases) {
    std::ofstream(item_.entryPath()) << c.text;
    EXPECT_EQ(item_.status(), c.status) << c.text;
  }
  // Registering over a hidden entry enables it.
  ASSERT_TRUE(item_.registerItem().has_value());
  EXPECT_EQ(item_.status(), LoginItem::Status::enabled);
}

TEST_F(AutostartTest, AutostartFolderFollowsTheEnvironment) {
  EXPECT_EQ(AutostartLoginItem::autostartFolder({{"XDG_CONFIG_HOME", "/x/config"}, {"HOME", "/home/a"}}),
            fs::path("/x/config/autostart"));
  EXPECT_EQ(AutostartLoginItem::autostartFolder({{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/a"}}),
            fs::path("/home/a/.config/autostart"));
  EXPECT_TRUE(AutostartLoginItem::autostartFolder({}).empty());
  AutostartLoginItem nowhere({}, "co.tevrin.velmorant", "/usr/bin/velmorant");
  EXPECT_FALSE(nowhere.registerItem().has_value());
  EXPECT_EQ(nowhere.status(), LoginItem::Status::notRegistered);
}

TEST_F(AutostartTest, AFolderThatCannotBeWrittenFailsAndKeepsTheOldEntry) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  ASSERT_TRUE(item_.registerItem().has_value());
  const std::string before = read(item_.entryPath());
  ::chmod(folder_.c_str(), 0500);
  EXPECT_FALSE(item_.registerItem().has_value());
  ::chmod(folder_.c_str(), 0700);
  EXPECT_EQ(read(item_.entryPath()), before);
}

// A login item whose answers a test decides.
class FakeLoginItem final : public LoginItem {
 public:
  [[nodiscard]] Status status() const override { return status_; }
  std::expected<void, std::string> registerItem() override {
    ++registers;
    if (fail) return std::unexpected("denied");
    status_ = Status::enabled;
    return {};
  }
  std::expected<void, std::string> unregisterItem() override {
    ++unregisters;
    if (fail) return std::unexpected("denied");
    status_ = Status::notRegistered;
    return {};
  }
  Status status_ = Status::notRegistered;
  bool fail = false;
  int registers = 0;
  int unregisters = 0;
};

class GeneralPaneTest : public ::testing::Test {
 protected:
  testing::ThemeScope theme_;
  std::shared_ptr<FakeLoginItem> login_ = std::make_shared<FakeLoginItem>();
};

TEST_F(GeneralPaneTest, TextsAndNoApprovalOrUpdateSection) {
  GeneralPane pane(login_, theme_.defaults());
  EXPECT_EQ(pane.title(), QStringLiteral("General"));
  EXPECT_EQ(pane.openAtLogin()->text(), QStringLiteral("Open Velmorant when you log in"));
  EXPECT_EQ(pane.explainer()->text(),
            QStringLiteral("Closing the window keeps Velmorant running, so your mail stays in sync. Quit with Ctrl+Q."));
  EXPECT_FALSE(pane.openAtLogin()->isChecked());
  EXPECT_TRUE(pane.note()->isHidden());
  for (const auto* button : pane.findChildren<QAbstractButton*>()) {
    EXPECT_NE(button->text(), QStringLiteral("Open Login Items…"));
    EXPECT_NE(button->text(), QStringLiteral("Check Now"));
  }
  EXPECT_EQ(pane.width(), GeneralPane::kWidth);
}

TEST_F(GeneralPaneTest, ToggleRegistersAndAFailureSaysSoAndShowsTheRealState) {
  GeneralPane pane(login_, theme_.defaults());
  pane.show();
  QTest::mouseClick(pane.openAtLogin(), Qt::LeftButton, {}, QPoint(8, pane.openAtLogin()->height() / 2));
  EXPECT_EQ(login_->registers, 1);
  EXPECT_TRUE(pane.openAtLogin()->isChecked());
  EXPECT_TRUE(pane.note()->isHidden());

  login_->fail = true;
  pane.openAtLogin()->click();  // off: fails
  EXPECT_EQ(login_->unregisters, 1);
  EXPECT_TRUE(pane.openAtLogin()->isChecked());
  EXPECT_EQ(pane.note()->text(), QStringLiteral("Velmorant couldn't be removed from your login items."));
  EXPECT_FALSE(pane.note()->isHidden());

  login_->status_ = LoginItem::Status::notRegistered;
  pane.refreshLoginItem();
  EXPECT_TRUE(pane.note()->isHidden());
  pane.openAtLogin()->click();  // on: fails
  EXPECT_FALSE(pane.openAtLogin()->isChecked());
  EXPECT_EQ(pane.note()->text(), QStringLiteral("Velmorant couldn't be added to your login items."));
}

TEST_F(GeneralPaneTest, RowLinesStoreAndFollowTheSetting) {
  GeneralPane pane(login_, theme_.defaults());
  EXPECT_EQ(pane.rowLines()->currentText(), QStringLiteral("One line"));
  QSignalSpy posted(&Theme::notifier(), &ThemeSignals::densityChanged);
  pane.rowLines()->setCurrentIndex(1);
  Q_EMIT pane.rowLines()->activated(1);
  EXPECT_EQ(theme_.defaults()->integer(Theme::rowLinesKey), 1);
  EXPECT_EQ(posted.size(), 1);
  EXPECT_EQ(Theme::density(), Theme::Density::twoLines);
  // The window's density command changes the setting: the pop-up follows at once.
  (void)theme_.defaults()->setInteger(Theme::rowLinesKey, 0);
  Q_EMIT Theme::notifier().densityChanged();
  EXPECT_EQ(pane.rowLines()->currentText(), QStringLiteral("One line"));
}

}  // namespace
}  // namespace velmorant::shell
