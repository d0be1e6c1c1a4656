#include "velmorant/store/documents/capabilities.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

AccountCapabilities fallback(bool multi) {
  AccountCapabilities c;
  c.membership = multi ? Membership::Multi : Membership::Exclusive;
  return c;
}

TEST(StoredCapabilities, WritesTheFixedFormAndReadsItBack) {
  EXPECT_EQ(capabilities::write_capabilities(fallback(false)),
            R"({"stable_message_ids":false,"server_deferred_send":false,"server_search":false,"focused_signal":false,)"
            R"("people_search":false,"thread_hint":"none","change_feed":"container","label_catalog":"messages_only","create_folders":false})");
  AccountCapabilities full{Membership::Multi, true, true, true, true, true, ThreadHint::Reliable, ChangeFeed::PerAccount,
                           LabelCatalog::Full, true};
  EXPECT_EQ(capabilities::write_capabilities(full),
            R"({"stable_message_ids":true,"server_deferred_send":true,"server_search":true,"focused_signal":true,)"
            R"("people_search":true,"thread_hint":"reliable","change_feed":"account","label_catalog":"full","create_folders":true})");
  // Every combination of the enumerations and each flag alone reads back with its membership.
  for (int hint = 0; hint < 3; ++hint) {
    for (int feed = 0; feed < 2; ++feed) {
      for (int catalog = 0; catalog < 3; ++catalog) {
        for (int flag = 0; flag < 7; ++flag) {
          AccountCapabilities c{flag % 2 ? Membership::Multi : Membership::Exclusive,
                                flag == 1, flag == 2, flag == 3, flag == 4, flag == 5,
                                static_cast<ThreadHint>(hint), static_cast<ChangeFeed>(feed),
                                static_cast<LabelCatalog>(catalog), flag == 6};
          EXPECT_EQ(capabilities::parse_capabilities(c.membership == Membership::Multi, capabilities::write_capabilities(c)), c);
        }
      }
    }
  }
}

TEST(StoredCapabilities, ReadsLenientlyAndFallsBackOnDamage) {
  AccountCapabilities hint_only = fallback(true);
  hint_only.thread_hint = ThreadHint::HintOnly;
  hint_only.server_search = true;
  AccountCapabilities fixed = fallback(true);
  fixed.label_catalog = LabelCatalog::FixedNames;
  fixed.stable_message_ids = true;
  struct Case {
    const char* name;
    const char* text;
    AccountCapabilities expected;
  };
  const Case cases[] = {
      {"empty object", "{}", fallback(true)},
      {"capital Reliable", R"({"thread_hint":"Reliable"})", fallback(true)},
      {"unknown feed words", R"({"change_feed":"folder"})", fallback(true)},
      {"empty feed", R"({"change_feed":""})", fallback(true)},
      {"members in any order, unknown skipped", R"({"x":{"y":[1]},"server_search":true,"thread_hint":"hint_only"})", hint_only},
      {"short array", R"([true,false,false,false,false,"none","container","fixed_names"])", fixed},
      {"doubled member", R"({"server_search":true,"server_search":true})", fallback(true)},
      {"not json", "capabilities", fallback(true)},
      {"empty text", "", fallback(true)},
      {"null member", R"({"server_search":null})", fallback(true)},
      {"wrong type", R"({"thread_hint":1,"server_search":true})", fallback(true)},
      {"too long array", R"([false,false,false,false,false,"none","container","full",false,true])", fallback(true)},
      {"trailing characters", R"({"server_search":true} x)", fallback(true)},
      {"other top-level value", "true", fallback(true)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(capabilities::parse_capabilities(true, c.text), c.expected) << c.name;
  }
}

class AccountReads : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = db::Connection::open("", db::OpenMode::Memory);
    ASSERT_TRUE(c.has_value());
    conn_ = std::move(*c);
    ASSERT_TRUE(conn_->exec("CREATE TABLE account(id INTEGER PRIMARY KEY AUTOINCREMENT, provider TEXT NOT NULL, "
                            "email TEXT NOT NULL, membership TEXT NOT NULL, capabilities TEXT NOT NULL)")
                    .has_value());
  }
  void add(std::int64_t id, const char* provider, const char* email, const char* membership, const std::string& caps) {
    ASSERT_TRUE(conn_->execute("INSERT INTO account(id, provider, email, membership, capabilities) VALUES (?1, ?2, ?3, ?4, ?5)",
                               id, provider, email, membership, caps)
                    .has_value());
  }
  std::unique_ptr<db::Connection> conn_;
};

TEST_F(AccountReads, ReadCapabilitiesAndThreadHints) {
  AccountCapabilities caps = fallback(true);
  caps.thread_hint = ThreadHint::Reliable;
  add(1, "gmail", "a@x.org", "multi", capabilities::write_capabilities(caps));
  add(2, "graph", "b@x.org", "Multi", "{damaged");
  EXPECT_EQ(*accounts::thread_hint(*conn_, 1), ThreadHint::Reliable);
  EXPECT_EQ(*accounts::membership_and_capabilities(*conn_, 1), caps);
  EXPECT_EQ(*accounts::thread_hint(*conn_, 2), ThreadHint::None);
  EXPECT_EQ(*accounts::membership_and_capabilities(*conn_, 2), fallback(false));  // letter case counts
  EXPECT_TRUE(accounts::thread_hint(*conn_, 3).error().is_not_found());
  EXPECT_TRUE(accounts::membership_and_capabilities(*conn_, 3).error().is_not_found());
}

TEST_F(AccountReads, FindByAddressIgnoresCaseOfTheAddressOnly) {
  add(5, "gmail", "Ann@X.org", "multi", "{}");
  add(3, "gmail", "ann@x.org", "multi", "{}");
  add(4, "graph", "ann@x.org", "exclusive", "{}");
  EXPECT_EQ(*accounts::find_by_address(*conn_, "gmail", "ANN@x.org"), std::optional<std::int64_t>(3));
  EXPECT_EQ(*accounts::find_by_address(*conn_, "graph", "ann@x.org"), std::optional<std::int64_t>(4));
  EXPECT_EQ(*accounts::find_by_address(*conn_, "Gmail", "ann@x.org"), std::nullopt);
  EXPECT_EQ(*accounts::find_by_address(*conn_, "fake", "ann@x.org"), std::nullopt);
}

}  // namespace
}  // namespace velmorant
