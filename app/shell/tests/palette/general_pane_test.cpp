#include "velmorant/shell/settings/general_pane.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include <sys/stat.h>

#include "palette/theme_scope.hpp"
#include "velmorant/shell/compose/spelling_languages.hpp"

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

// The process's locale for one test, put back afterwards.
class LocaleScope {
 public:
  explicit LocaleScope(const char* language) {
    for (const char* name : kNames) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
    ::setenv("LANGUAGE", language, 1);
    ::setenv("LANG", "C.UTF-8", 1);
  }
  ~LocaleScope() {
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;

 private:
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

std::vector<std::string> items(const QComboBox& box) {
  std::vector<std::string> out;
  for (int i = 0; i < box.count(); ++i) out.push_back(box.itemText(i).toStdString());
  return out;
}

// The rows name the languages as "English (United States)" does, their own words set apart by a
// colon or a comma (they read "Automatic (French (France))" and "… (Brazil) (not installed)").
TEST_F(GeneralPaneTest, SpellingShowsWhatAutomaticChoosesAndStoresAPick) {
  const LocaleScope locale("fr_CA");
  const auto three = [] { return QStringList{QStringLiteral("fr_FR"), QStringLiteral("en_US"), QStringLiteral("de_DE")}; };
  GeneralPane pane(login_, theme_.defaults(), three);
  EXPECT_EQ(items(*pane.spelling()), (std::vector<std::string>{"Automatic: French (France)", "English (United States)",
                                                               "French (France)", "German (Germany)"}));
  EXPECT_EQ(pane.spelling()->currentIndex(), 0);
  EXPECT_TRUE(pane.spelling()->isEnabled());

  QSignalSpy posted(&Theme::notifier(), &ThemeSignals::spellingChanged);
  pane.spelling()->setCurrentIndex(3);
  Q_EMIT pane.spelling()->activated(3);
  EXPECT_EQ(theme_.defaults()->text(kSpellingLanguageKey), std::optional<std::string>("de_DE"));
  EXPECT_EQ(chosenSpellingLanguage(Theme::settings().get()), QStringLiteral("de_DE"));
  EXPECT_EQ(posted.size(), 1);
  {
    GeneralPane again(login_, theme_.defaults(), three);  // the pick is shown when the pane is made again
    EXPECT_EQ(again.spelling()->currentText(), QStringLiteral("German (Germany)"));
  }
  pane.spelling()->setCurrentIndex(0);
  Q_EMIT pane.spelling()->activated(0);
  EXPECT_EQ(theme_.defaults()->text(kSpellingLanguageKey), std::nullopt);
  EXPECT_EQ(posted.size(), 2);
}

TEST_F(GeneralPaneTest, SpellingWithoutTheChosenDictionaryOrAnyDictionary) {
  const LocaleScope locale("en_GB");
  ASSERT_TRUE(theme_.defaults()->setText(kSpellingLanguageKey, "pt_BR"));
  GeneralPane gone(login_, theme_.defaults(), [] { return QStringList{QStringLiteral("de_DE"), QStringLiteral("en_GB")}; });
  EXPECT_EQ(items(*gone.spelling()), (std::vector<std::string>{"Automatic: English (United Kingdom)", "English (United Kingdom)",
                                                               "German (Germany)", "Portuguese (Brazil), not installed"}));
  EXPECT_EQ(gone.spelling()->currentIndex(), 3);

  GeneralPane none(login_, theme_.defaults(), [] { return QStringList{}; });
  EXPECT_EQ(items(*none.spelling()), std::vector<std::string>{"None installed"});
  EXPECT_FALSE(none.spelling()->isEnabled());
}

}  // namespace
}  // namespace velmorant::shell
