#include "velmorant/platform/demo_mailbox.hpp"

#include <gtest/gtest.h>

#include "support/fake_journal.hpp"
#include <fstream>

#include "support/temp_folder.hpp"

namespace velmorant::platform {
namespace {

TEST(DemoMailbox, RequestedRowsReadsAWholeUnsignedNumber) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::uint32_t> rows;
  };
  const Case cases[] = {
      {"1", 300},         {"2", 2},           {"0", std::nullopt},  {"+5", 5},
      {"-5", std::nullopt}, {"-0", std::nullopt}, {"5 ", std::nullopt}, {" 5", std::nullopt},
      {"4294967295", 4294967295u}, {"4294967296", std::nullopt}, {"", std::nullopt}, {std::nullopt, std::nullopt},
      {"abc", std::nullopt}, {"+", std::nullopt}, {"1e3", std::nullopt}, {"++1", std::nullopt},
  };
  for (const auto& c : cases) {
    Environment env;
    if (c.value) env["VELMORANT_DEMO_MAILBOX"] = *c.value;
    EXPECT_EQ(DemoMailbox::requestedRows(env), c.rows) << c.value.value_or("(absent)");
  }
}

TEST(DemoMailbox, OnlyThePerformanceIdentityIsAPerfBuildAndItAsksForTheDefaultMailbox) {
  EXPECT_TRUE(DemoMailbox::isPerfBuild(AppIdentity::performance()));
  EXPECT_FALSE(DemoMailbox::isPerfBuild(AppIdentity::standard()));
  EXPECT_FALSE(DemoMailbox::isPerfBuild({"co.tevrin.velmorant.perf.x", "v"}));
  EXPECT_EQ(AppIdentity::fromArguments({"velmorant", "--demo"}), AppIdentity::performance());
  EXPECT_EQ(AppIdentity::fromArguments({"velmorant"}), AppIdentity::standard());
  EXPECT_EQ(AppIdentity::fromArguments({"--demo"}), AppIdentity::standard()) << "the program name is no option";
  EXPECT_EQ(DemoMailbox::requestedRowsFor(AppIdentity::performance(), {}), 300u);
  EXPECT_EQ(DemoMailbox::requestedRowsFor(AppIdentity::performance(), {{"VELMORANT_DEMO_MAILBOX", "0"}}), std::nullopt);
  EXPECT_EQ(DemoMailbox::requestedRowsFor(AppIdentity::performance(), {{"VELMORANT_DEMO_MAILBOX", "40"}}), 40u);
  EXPECT_EQ(DemoMailbox::requestedRowsFor(AppIdentity::standard(), {}), std::nullopt);
}

// Against the real core on a fresh data folder.
class DemoSeeding : public ::testing::Test {
 protected:
  bindings::Core makeCore() {
    return bindings::Core(bindings::CoreConfig{folder_.path().string()}, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  static std::size_t accountCount(const bindings::Core& core) {
    const auto accounts = core.accounts();
    EXPECT_TRUE(accounts.has_value());
    return accounts ? accounts->size() : 0;
  }
  testing::TempFolder folder_;
};

TEST_F(DemoSeeding, APerformanceBuildWithoutAccountsSeedsOnceAndNeverOverAnAccount) {
  const auto core = makeCore();
  DemoMailbox::seedIfRequested(core, AppIdentity::standard(), {{"VELMORANT_DEMO_MAILBOX", "1"}});
  EXPECT_EQ(accountCount(core), 0u) << "a build that is not a performance build never seeds";
  DemoMailbox::seedIfRequested(core, AppIdentity::performance(), {{"VELMORANT_DEMO_MAILBOX", "0"}});
  EXPECT_EQ(accountCount(core), 0u);

  DemoMailbox::seedIfRequested(core, AppIdentity::performance(), {{"VELMORANT_DEMO_MAILBOX", "20"}});
  const auto after = core.accounts();
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 1u);

  DemoMailbox::seedIfRequested(core, AppIdentity::performance(), {});
  const auto again = core.accounts();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *after) << "an existing mailbox is never seeded over";
}

TEST_F(DemoSeeding, ACoreThatCannotListAccountsIsLeftAloneSilently) {
  testing::FakeJournal journal;
  const auto blocked = folder_.path() / "file";
  { std::ofstream(blocked) << "x"; }
  const bindings::Core core(bindings::CoreConfig{(blocked / "data").string()}, nullptr, nullptr, nullptr, nullptr,
                            nullptr);
  DemoMailbox::seedIfRequested(core, AppIdentity::performance(), {{"VELMORANT_DEMO_MAILBOX", "1"}});
  EXPECT_FALSE(journal.receive(std::chrono::milliseconds(200))) << "nothing is logged";
}

// A core whose listing works and whose seeding fails (the real core cannot be made to fail there).
class FailingSeeding final : public DemoMailbox::SeedingCore {
 public:
  std::expected<std::vector<bindings::AccountInfo>, bindings::Failure<bindings::CoreError>> accounts() const override {
    return std::vector<bindings::AccountInfo>{};
  }
  std::expected<std::int64_t, bindings::Failure<bindings::CoreError>> seedDemoMailbox(
      std::uint32_t rows) const override {
    ++seeds;
    lastRows = rows;
    return std::unexpected(bindings::Failure<bindings::CoreError>(
        bindings::CoreError{bindings::CoreError::Store{"disk full"}}));
  }
  mutable int seeds = 0;
  mutable std::uint32_t lastRows = 0;
};

TEST(DemoSeedingFailure, AFailedSeedingIsLoggedWithTheErrorKeptPrivate) {
  testing::FakeJournal journal;
  FailingSeeding core;
  DemoMailbox::seedIfRequested(core, AppIdentity::performance(), {});
  EXPECT_EQ(core.seeds, 1);
  EXPECT_EQ(core.lastRows, DemoMailbox::kDefaultRows);
  const auto fields = journal.receive();
  ASSERT_TRUE(fields.has_value()) << "the failure is logged";
  EXPECT_EQ(fields->find("VELMORANT_CATEGORY")->second, "Demo");
  EXPECT_EQ(fields->find("PRIORITY")->second, "3");
  EXPECT_EQ(fields->find("MESSAGE")->second, "demo mailbox: <private>");
  EXPECT_FALSE(journal.receive(std::chrono::milliseconds(100))) << "one line";
}

}  // namespace
}  // namespace velmorant::platform
