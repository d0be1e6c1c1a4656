#include "velmorant/shell/links/site_link.hpp"

#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>
#include <fstream>

#include "support/qt_app.hpp"
#include "support/temp_folder.hpp"
#include "velmorant/platform/user_defaults.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {
namespace {

using bindings::CommandId;

std::map<CommandId, bindings::CommandInfo> byId(std::initializer_list<std::pair<CommandId, const char*>> entries) {
  std::map<CommandId, bindings::CommandInfo> out;
  for (const auto& [id, title] : entries) {
    bindings::CommandInfo info;
    info.id = id;
    info.title = title;
    out[id] = info;
  }
  return out;
}

TEST(SiteLink, CreditsJoinTheResolvableLinks) {
  platform::testing::app();
  const auto all = byId({{CommandId::support, "Support"}, {CommandId::privacyPolicy, "Privacy Policy"},
                         {CommandId::termsOfUse, "Terms & Conditions"}});
  const auto urls = [](CommandId id) -> std::optional<std::string> {
    switch (id) {
      case CommandId::support: return "https://tevrin.co/support";
      case CommandId::privacyPolicy: return "https://tevrin.co/privacy";
      case CommandId::termsOfUse: return "https://tevrin.co/terms";
      default: return std::nullopt;
    }
  };
  const QString credits = SiteLink::credits(all, urls);
  EXPECT_EQ(credits.count(QStringLiteral("<a href")), 3);
  EXPECT_EQ(credits.count(QStringLiteral("\u00b7")), 2);
  EXPECT_LT(credits.indexOf(QStringLiteral("Support")), credits.indexOf(QStringLiteral("Privacy Policy")));
  EXPECT_TRUE(credits.contains(QStringLiteral("Terms &amp; Conditions")));
  EXPECT_TRUE(credits.contains(QStringLiteral("align=\"center\"")));

  // Only the support link resolves: its title alone, no separator.
  const auto onlySupport = [](CommandId id) -> std::optional<std::string> {
    if (id == CommandId::support) return "https://tevrin.co/support";
    if (id == CommandId::privacyPolicy) return "file:///etc/passwd";
    return std::nullopt;
  };
  const QString one = SiteLink::credits(all, onlySupport);
  EXPECT_EQ(one.count(QStringLiteral("<a href")), 1);
  EXPECT_FALSE(one.contains(QStringLiteral("\u00b7")));
  // A command missing from the catalogue is left out; nothing resolvable gives no text.
  EXPECT_EQ(SiteLink::credits(byId({{CommandId::privacyPolicy, "Privacy Policy"}}), onlySupport), QString());
}

class PrivacyButton : public ::testing::Test {
 protected:
  PrivacyButton() {
    platform::testing::app();
    SiteLink::browser() = [this](const QUrl& url) {
      opened.push_back(url);
      return true;
    };
  }
  ~PrivacyButton() override {
    SiteLink::browser() = [](const QUrl& url) { return false; };
    SiteLink::links() = [] { return bindings::siteLinks(); };
    Theme::useDefaults(nullptr);
  }
  void policyAt(std::string address) {
    SiteLink::links() = [address] {
      bindings::SiteLinks links;
      links.privacyPolicy = address;
      return links;
    };
  }
  std::vector<QUrl> opened;
  platform::testing::TempFolder folder;
};

TEST_F(PrivacyButton, OpensThePolicyAndStaysInertWithoutAWebAddress) {
  policyAt("https://tevrin.co/privacy");
  std::unique_ptr<QPushButton> button(SiteLink::privacyButton());
  EXPECT_EQ(button->text(), QStringLiteral("Privacy Policy"));
  EXPECT_EQ(button->toolTip(), QStringLiteral("https://tevrin.co/privacy"));
  EXPECT_TRUE(button->isFlat());
  QTest::mouseClick(button.get(), Qt::LeftButton);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://tevrin.co/privacy")));

  policyAt("tevrin dot co slash privacy");
  std::unique_ptr<QPushButton> inert(SiteLink::privacyButton());
  EXPECT_EQ(inert->toolTip(), QStringLiteral("tevrin dot co slash privacy"));
  QTest::mouseClick(inert.get(), Qt::LeftButton);
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(PrivacyButton, FontFollowsTheTextSize) {
  policyAt("https://tevrin.co/privacy");
  const struct {
    const char* stored;
    int points;
  } cases[] = {{nullptr, 11}, {"0", 10}, {"1", 11}, {"2", 13}};
  for (const auto& c : cases) {
    const auto file = folder.path() / "velmorant.conf";
    std::filesystem::remove(file);
    if (c.stored) std::ofstream(file) << Theme::textSizeKey << "=" << c.stored << "\n";
    Theme::useDefaults(std::make_shared<platform::UserDefaults>(file));
    std::unique_ptr<QPushButton> button(SiteLink::privacyButton());
    EXPECT_EQ(button->font().pointSize(), c.points) << (c.stored ? c.stored : "none");
  }
}

}  // namespace
}  // namespace velmorant::shell
