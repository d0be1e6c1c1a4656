/*
 * Puts account rows into a MailStore, mostly with raw SQL so that odd words and numbers reach the
 * columns, and checks what the read side makes of them. Lists are read either on a connection with
 * queries::account_rows or through the reader pool with the read:: functions. A last test,
 * separate from accounts, checks how the SQLite compile options are searched.
 */
#include "velmorant/store/accounts/account_reads.hpp"

#include <gtest/gtest.h>

#include "support/mail_store.hpp"

namespace velmorant {
namespace {

using mail_testing::MailStore;

// Accounts 2 and 3 share position 1, so the id breaks the tie and the order is 2, 3, 1, although
// account 1 was inserted first.
TEST(AccountRows, MapsStoredWordsExactlyAndOrdersByPositionThenId) {
  MailStore s;
  s.exec(
      "INSERT INTO account(id, provider, email, display_name, membership, capabilities, provider_account,"
      " granted_scopes, position, colour, label, images, signed_out, ai_reach) VALUES"
      " (1, 'gmail', 'a@x', 'Ann', 'multi', '{\"server_search\":true}', 'p1', '  s1 \n\n s2\t', 2, 'plum', 'Work',"
      "  'always', 1, 'online'),"
      " (2, 'graph', 'b@x', NULL, 'exclusive', 'not json', NULL, '', 1, 'Plum', NULL, 'Always', 0, 'Online'),"
      " (3, 'fake', 'c@x', NULL, 'labels', '{}', NULL, 'one', 1, 'mauve', NULL, 'ask', 0, 'local')");
  auto all = s.read([](db::Connection& c) { return queries::account_rows(c); });
  ASSERT_TRUE(all) << all.error().message;
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].id, 2);
  EXPECT_EQ((*all)[1].id, 3);
  EXPECT_EQ((*all)[2].id, 1);

  const AccountRecord& a = (*all)[2];
  EXPECT_EQ(a.provider, "gmail");
  EXPECT_EQ(a.display_name, "Ann");
  EXPECT_EQ(a.membership, Membership::Multi);
  EXPECT_EQ(a.capabilities.membership, Membership::Multi);
  EXPECT_TRUE(a.capabilities.server_search);
  EXPECT_EQ(a.provider_account, "p1");
  // Scopes are split on runs of spaces, tabs and newlines, and no empty entries come out of them.
  EXPECT_EQ(a.granted_scopes, (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(a.position, 2u);
  EXPECT_EQ(a.colour, AccountColour::plum);
  EXPECT_EQ(a.label, "Work");
  EXPECT_EQ(a.images, ImagesChoice::Always);
  EXPECT_TRUE(a.signed_out);
  EXPECT_EQ(a.ai_reach, AiReach::Online);

  // Row 2 differs from known words only by case ('Plum', 'Always', 'Online') and row 3 holds
  // 'labels' and 'mauve'. Such words read as fallback values and do not fail the row.
  for (const AccountRecord* b : {&(*all)[0], &(*all)[1]}) {
    EXPECT_EQ(b->membership, Membership::Exclusive);
    EXPECT_EQ(b->colour, AccountColour::teal);
    EXPECT_EQ(b->images, ImagesChoice::Ask);
    EXPECT_EQ(b->ai_reach, AiReach::LocalOnly);
    EXPECT_FALSE(b->signed_out);
  }
  EXPECT_TRUE((*all)[0].granted_scopes.empty());
  // An unreadable capabilities document gives the cautious fallback rather than an error.
  EXPECT_EQ((*all)[0].capabilities, AccountCapabilities{});
}

TEST(AccountRows, ByIdFindsOneOrNothing) {
  MailStore s;
  const auto id = s.add_account("me@x", false);
  auto found = read::account_by_id(*s.store().readers, id);
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->email, "me@x");
  // An absent id is a successful read of an empty optional, so a caller has to test both layers.
  auto missing = read::account_by_id(*s.store().readers, id + 100);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  auto all = read::accounts_in_order(*s.store().readers);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 1u);
}

TEST(AccountRows, PositionOutsideThirtyTwoBitsFailsTheWholeList) {
  MailStore s;
  s.add_account("me@x", false);
  s.add_account("you@x", false);
  // 4294967296 is 2^32, one past the largest unsigned 32-bit value. The other account's row is
  // readable, yet no partial list is returned.
  s.exec("UPDATE account SET position = 4294967296 WHERE email = 'you@x'");
  auto all = s.read([](db::Connection& c) { return queries::account_rows(c); });
  ASSERT_FALSE(all);
  EXPECT_TRUE(all.error().is_store());
}

}  // namespace
}  // namespace velmorant

namespace velmorant {
namespace {
TEST(StoreFacts, FullTextSearchOptionIsMatchedExactly) {
  EXPECT_TRUE(diagnostics::has_fts5({"THREADSAFE=1", "ENABLE_FTS5"}));
  EXPECT_FALSE(diagnostics::has_fts5({"enable_fts5", "ENABLE_FTS5X", "ENABLE_FTS4"}));
  EXPECT_FALSE(diagnostics::has_fts5({}));
  auto real = store::diagnostics();
  ASSERT_TRUE(real) << real.error().message;
  // This depends on the SQLite library the tests are linked with, and fails if that was built
  // without FTS5.
  EXPECT_TRUE(diagnostics::has_fts5(real->compile_options));
}
}  // namespace
}  // namespace velmorant
