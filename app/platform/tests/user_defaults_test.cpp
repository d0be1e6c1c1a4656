#include "velmorant/platform/user_defaults.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/temp_folder.hpp"
#include "velmorant/platform/account_choice.hpp"

namespace velmorant::platform {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(UserDefaults, StandardPathFollowsTheConfigHomeAndTheIdentity) {
  struct Case {
    Environment env;
    AppIdentity identity;
    fs::path expected;
  };
  const Case cases[] = {
      {{{"XDG_CONFIG_HOME", "/x/config"}, {"HOME", "/home/u"}}, AppIdentity::standard(), "/x/config/velmorant/velmorant.conf"},
      {{{"HOME", "/home/u"}}, AppIdentity::standard(), "/home/u/.config/velmorant/velmorant.conf"},
      {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/u"}}, AppIdentity::standard(),
       "/home/u/.config/velmorant/velmorant.conf"},
      {{{"XDG_CONFIG_HOME", "/x/config"}}, AppIdentity::performance(), "/x/config/velmorant-demo/velmorant.conf"},
  };
  for (const auto& c : cases) EXPECT_EQ(UserDefaults::standardPath(c.identity, c.env), c.expected) << c.expected;
}

TEST(UserDefaults, TypedValuesSurviveAReloadAndReadOnlyWhenTheyParseWhole) {
  testing::TempFolder folder;
  const fs::path file = folder.path() / "velmorant" / "velmorant.conf";
  {
    UserDefaults defaults(file);
    ASSERT_TRUE(defaults.setInteger(AccountChoice::defaultsKey, -9223372036854775807 - 1));
    ASSERT_TRUE(defaults.setBoolean("ShowSidebar", true));
    ASSERT_TRUE(defaults.setText("Signature", "two\nlines and a \\ backslash"));
    ASSERT_TRUE(defaults.setText("Empty", ""));
  }
  UserDefaults defaults(file);
  EXPECT_EQ(defaults.integer(AccountChoice::defaultsKey), -9223372036854775807 - 1);
  EXPECT_EQ(defaults.boolean("ShowSidebar"), true);
  EXPECT_EQ(defaults.text("Signature"), "two\nlines and a \\ backslash");
  EXPECT_EQ(defaults.text("Empty"), "");
  EXPECT_EQ(defaults.integer("ShowSidebar"), std::nullopt) << "a Boolean is no number";
  EXPECT_EQ(defaults.boolean(AccountChoice::defaultsKey), std::nullopt) << "a number is no Boolean";
  EXPECT_EQ(defaults.integer("Missing"), std::nullopt);

  ASSERT_TRUE(defaults.remove(AccountChoice::defaultsKey));
  EXPECT_EQ(UserDefaults(file).integer(AccountChoice::defaultsKey), std::nullopt);
  EXPECT_EQ((fs::status(file).permissions() & fs::perms::others_all), fs::perms::none);
}

TEST(UserDefaults, HandWrittenFileReadsLineByLine) {
  testing::TempFolder folder;
  const fs::path file = folder.path() / "velmorant.conf";
  std::ofstream(file) << "# comment\n"
                         "A=12\n"
                         "B= 12\n"
                         "C=12x\n"
                         "D=+7\n"
                         "E=9223372036854775808\n"
                         "F=True\n"
                         "no equals sign\n"
                         "=empty key\n"
                         "G=false\n"
                         "H=a=b\n";
  UserDefaults defaults(file);
  struct Case {
    const char* key;
    std::optional<std::int64_t> number;
    std::optional<bool> flag;
  };
  const Case cases[] = {{"A", 12, std::nullopt},          {"B", std::nullopt, std::nullopt},
                        {"C", std::nullopt, std::nullopt}, {"D", 7, std::nullopt},
                        {"E", std::nullopt, std::nullopt}, {"F", std::nullopt, std::nullopt},
                        {"G", std::nullopt, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(defaults.integer(c.key), c.number) << c.key;
    EXPECT_EQ(defaults.boolean(c.key), c.flag) << c.key;
  }
  EXPECT_EQ(defaults.text("H"), "a=b");
  EXPECT_EQ(defaults.text(""), std::nullopt);
}

TEST(UserDefaults, BadKeysAndUnwritableFoldersFailClearlyAndLoseNothing) {
  testing::TempFolder folder;
  const fs::path file = folder.path() / "velmorant.conf";
  UserDefaults defaults(file);
  ASSERT_TRUE(defaults.setInteger("Kept", 1));
  for (const char* key : {"", "a=b", "#x", " lead", "trail ", "new\nline"}) {
    const auto refused = defaults.setText(key, "v");
    ASSERT_FALSE(refused) << key;
    EXPECT_NE(refused.error().find("not a settings key"), std::string::npos);
  }
  EXPECT_EQ(slurp(file), "Kept=1\n");

  if (::geteuid() != 0) {
    fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec);
    const auto failed = defaults.setInteger("Other", 2);
    fs::permissions(folder.path(), fs::perms::owner_all);
    ASSERT_FALSE(failed);
    EXPECT_EQ(defaults.integer("Other"), 2) << "kept for this run";
    EXPECT_EQ(slurp(file), "Kept=1\n") << "the file is untouched";
  }
  // A settings path below a regular file cannot be made.
  UserDefaults blocked(file / "below" / "velmorant.conf");
  EXPECT_FALSE(blocked.setBoolean("X", true));
  EXPECT_EQ(slurp(file), "Kept=1\n");
}

}  // namespace
}  // namespace velmorant::platform
