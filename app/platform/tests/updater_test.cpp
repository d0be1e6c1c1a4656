#include "velmorant/platform/updater.hpp"

#include <gtest/gtest.h>

#include "support/fake_journal.hpp"

namespace velmorant::platform {
namespace {

const std::string kKey32 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";      // 32 bytes
const std::string kKey31 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==";      // 31 bytes
const std::string kKey33 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g";      // 33 bytes

TEST(UpdaterFactory, FeedIsUsableOnlyForHttpsWithAHostAndAThirtyTwoByteKey) {
  struct Case {
    const char* name;
    std::optional<std::string> feed;
    std::optional<std::string> key;
    bool usable;
  };
  const Case cases[] = {
      {"https feed, 32-byte key", "https://updates.example.org/feed.xml", kKey32, true},
      {"http feed", "http://updates.example.org/feed.xml", kKey32, false},
      {"https without a host", "https:///feed.xml", kKey32, false},
      {"https, no authority", "https:feed.xml", kKey32, false},
      {"31-byte key", "https://updates.example.org/feed.xml", kKey31, false},
      {"33-byte key", "https://updates.example.org/feed.xml", kKey33, false},
      {"key with a blank", "https://updates.example.org/feed.xml", " " + kKey32, false},
      {"key with a newline", "https://updates.example.org/feed.xml", kKey32.substr(0, 20) + "\n" + kKey32.substr(20),
       false},
      {"key not base64", "https://updates.example.org/feed.xml", std::string(44, '!'), false},
      {"no feed", std::nullopt, kKey32, false},
      {"no key", "https://updates.example.org/feed.xml", std::nullopt, false},
      {"not a URL", "https://exa mple.org/", kKey32, false},
      {"empty feed", "", kKey32, false},
  };
  for (const auto& c : cases) EXPECT_EQ(UpdaterFactory::feedIsUsable(c.feed, c.key), c.usable) << c.name;
}

TEST(UpdaterFactory, MakeAlwaysGivesTheNoopUpdaterAndNotesAUsableFeed) {
  testing::FakeJournal journal;
  struct Case {
    const char* name;
    std::optional<InfoMap> info;
    bool noted;
  };
  const Case cases[] = {
      {"no map", std::nullopt, false},
      {"empty map", InfoMap{}, false},
      {"usable feed",
       InfoMap{{UpdaterFactory::kFeedKey, std::string("https://u.example.org/f")}, {UpdaterFactory::kPublicKeyKey, kKey32}},
       true},
      {"feed as a number",
       InfoMap{{UpdaterFactory::kFeedKey, std::int64_t{5}}, {UpdaterFactory::kPublicKeyKey, kKey32}}, false},
      {"key as a list",
       InfoMap{{UpdaterFactory::kFeedKey, std::string("https://u.example.org/f")},
               {UpdaterFactory::kPublicKeyKey, std::vector<std::string>{kKey32}}},
       false},
  };
  for (const auto& c : cases) {
    const auto updater = UpdaterFactory::make(c.info);
    ASSERT_TRUE(dynamic_cast<NoopUpdater*>(updater.get())) << c.name;
    const auto line = journal.receive(std::chrono::milliseconds(c.noted ? 5000 : 100));
    EXPECT_EQ(line.has_value(), c.noted) << c.name;
    if (line) {
      EXPECT_EQ(line->find("VELMORANT_CATEGORY")->second, "updates");
    }
  }
  EXPECT_TRUE(UpdaterFactory::buildInfo().empty()) << "a default build names no feed";
}

TEST(NoopUpdater, IsOffWhateverIsAsked) {
  NoopUpdater updater;
  EXPECT_EQ(Updater::unavailableReason(updater), "Updates are off in this build");
  updater.setAutomaticallyChecksForUpdates(true);
  updater.setAutomaticallyDownloadsUpdates(true);
  EXPECT_FALSE(updater.automaticallyChecksForUpdates());
  EXPECT_FALSE(updater.automaticallyDownloadsUpdates());
  int calls = 0;
  updater.setOnChange([&] { ++calls; });
  updater.start();
  updater.checkForUpdates();
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(updater.onChange());
  EXPECT_FALSE(updater.lastUpdateCheckDate());
  EXPECT_FALSE(updater.isEnabled());
  EXPECT_FALSE(updater.canCheckForUpdates());
}

// An updater that says it is enabled, to check the order of the reasons.
class StubUpdater final : public Updater {
 public:
  StubUpdater(bool enabled, bool canCheck) : enabled_(enabled), canCheck_(canCheck) {}
  bool isEnabled() const override { return enabled_; }
  bool canCheckForUpdates() const override { return canCheck_; }
  bool automaticallyChecksForUpdates() const override { return false; }
  void setAutomaticallyChecksForUpdates(bool) override {}
  bool automaticallyDownloadsUpdates() const override { return false; }
  void setAutomaticallyDownloadsUpdates(bool) override {}
  std::optional<Date> lastUpdateCheckDate() const override { return std::nullopt; }
  const std::function<void()>& onChange() const override { return onChange_; }
  void setOnChange(std::function<void()> f) override { onChange_ = std::move(f); }
  void start() override {}
  void checkForUpdates() override {}

 private:
  bool enabled_;
  bool canCheck_;
  std::function<void()> onChange_;
};

TEST(Updater, UnavailableReasonNamesOffBeforeBusy) {
  EXPECT_EQ(Updater::unavailableReason(StubUpdater(false, true)), "Updates are off in this build");
  EXPECT_EQ(Updater::unavailableReason(StubUpdater(false, false)), "Updates are off in this build");
  EXPECT_EQ(Updater::unavailableReason(StubUpdater(true, false)), "Velmorant is already checking for updates");
  EXPECT_EQ(Updater::unavailableReason(StubUpdater(true, true)), std::nullopt);
}

}  // namespace
}  // namespace velmorant::platform
