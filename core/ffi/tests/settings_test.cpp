/*
 * Checks the account list, account settings, trusted image senders and swipe choices by calling
 * the core and reading the result back. Each fixture test gets a new data directory, so ids,
 * defaults and colours start from an empty store. The usual path is a write through the core, a
 * read through the core, then a bad id or value that must give a given error kind. Raw SQL steps
 * in where the core's own calls can't make or show a state: `exec` writes through the core's
 * writer, `count` reads on a separate connection. The last test builds its own core because it
 * needs one without a store.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/accounts_setup.hpp"
#include "support/core_fixture.hpp"
#include "velmorant/ffi/core.hpp"

namespace velmorant {
namespace {

using core_testing::AccountSetup;
using core_testing::add_account;
using core_testing::CoreFixture;
using core_testing::exec;
using core_testing::query_text;

using CoreSettings = CoreFixture;

TEST_F(CoreSettings, TheAccountListReadsEveryAccountInOrder) {
  const auto graph = add_account(*core_, {.email = "me@example.org"});
  // The graph account is added first and the demo account second, so the order {demo, graph}
  // reverses the order of creation. A list that ignored the stored position would fail the checks
  // below.
  const auto demo = seed_demo();
  ASSERT_TRUE(core_->reorder_accounts({demo, graph}));
  auto accounts = core_->accounts();
  ASSERT_TRUE(accounts) << accounts.error().message;
  ASSERT_EQ(accounts->size(), 2u);
  const AccountInfo& first = (*accounts)[0];
  EXPECT_EQ(first.id, demo);
  EXPECT_EQ(first.position, 0u);
  EXPECT_EQ(first.provider_kind, std::nullopt);  // the store's demo word is no provider kind
  EXPECT_EQ(first.provider_name, "demo");
  EXPECT_FALSE(first.can_write);
  const AccountInfo& second = (*accounts)[1];
  EXPECT_EQ(second.id, graph);
  EXPECT_EQ(second.position, 1u);
  EXPECT_EQ(second.provider_kind, ProviderKind::graph);
  EXPECT_EQ(second.provider_name, "Microsoft");
  EXPECT_EQ(second.capabilities.label_catalog, LabelCatalog::Full);

  // A wrong order changes no position.
  for (const std::vector<std::int64_t>& order :
       {std::vector<std::int64_t>{demo, demo}, std::vector<std::int64_t>{demo}, {demo, graph, graph + demo}}) {
    // The three orders break the rule in different ways: demo twice has the right length but
    // leaves graph out, demo alone is too short, and the last has an id too many. Both ids are
    // positive, so their sum equals neither of them and names no account.
    auto refused = core_->reorder_accounts(order);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, CoreError::Kind::InvalidArgument);
    EXPECT_EQ(refused.error().message, "the order must name every account once");
  }
  // Read from the table itself: graph still has the position 1 it got from the one order that was
  // accepted.
  EXPECT_EQ(count("SELECT position FROM account WHERE id = " + std::to_string(graph)), 1);
}

TEST_F(CoreSettings, AccountLabelsAreTrimmedAndCut) {
  const auto account = add_account(*core_, {});
  struct Case {
    std::string given;
    std::optional<std::string> stored;
  };
  // A label is trimmed, cut to 64 characters and stored as no label when nothing is left. The
  // fourth case needs a trim after the cut as well: 60 + 6 + 1 = 67 characters are cut to 64,
  // which leaves 60 letters and 4 trailing spaces. The last case is text outside ASCII that must
  // come back unchanged.
  const Case cases[] = {
      {std::string(70, 'x'), std::string(64, 'x')},
      {"  Work  ", "Work"},
      {"    ", std::nullopt},
      {std::string(60, 'y') + "      z", std::string(60, 'y')},
      {"عمل", "عمل"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(core_->set_account_label(account, c.given));
    auto accounts = core_->accounts();
    ASSERT_TRUE(accounts);
    // The store holds a single account, so the front of the list is the one just changed. Each
    // round overwrites the label of the round before.
    EXPECT_EQ(accounts->front().label, c.stored) << c.given;
  }
  // With one account in the store, the next id belongs to nobody, and the call must say so instead
  // of succeeding without changing a row.
  auto missing = core_->set_account_label(account + 1, "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CoreError::Kind::NotFound);
}

TEST_F(CoreSettings, ColoursImagesAndReachAreStoredPerAccount) {
  // Asked before any account exists, so this is the first colour the core proposes.
  auto first = core_->next_account_colour();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, AccountColour::teal);
  const auto a = add_account(*core_, {.email = "a@example.org"});
  const auto b = add_account(*core_, {.email = "b@example.org"});
  const auto c = add_account(*core_, {.email = "c@example.org"});
  ASSERT_TRUE(core_->set_account_colour(a, AccountColour::teal));
  ASSERT_TRUE(core_->set_account_colour(b, AccountColour::teal));
  ASSERT_TRUE(core_->set_account_colour(c, AccountColour::blue));
  // Two accounts may share a colour: teal is taken twice and blue once. The proposal is then plum,
  // which none of the three accounts has.
  auto next = core_->next_account_colour();
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, AccountColour::plum);

  ASSERT_TRUE(core_->set_account_images(a, ImagesChoice::Always));
  ASSERT_TRUE(core_->set_account_ai_reach(a, AiReach::Online));
  auto accounts = core_->accounts();
  ASSERT_TRUE(accounts);
  EXPECT_EQ(accounts->front().images, ImagesChoice::Always);
  EXPECT_EQ(accounts->front().ai_reach, AiReach::Online);
  EXPECT_EQ(accounts->front().colour, AccountColour::teal);
  // None of the three accounts has the id 99. Each setter has to report the missing account by
  // itself, so all three are tried.
  for (const Status& missing : {core_->set_account_colour(99, AccountColour::plum),
                                core_->set_account_images(99, ImagesChoice::Ask),
                                core_->set_account_ai_reach(99, AiReach::LocalOnly)}) {
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, CoreError::Kind::NotFound);
  }
}

TEST_F(CoreSettings, TrustedSendersShowImagesOutsideJunk) {
  const auto account = seed_demo();
  // The text ends in an open comparison, and the caller appends the quoted role with any ordering.
  // Messages without a sender contact are left out because trust is given to the sender's address.
  const std::string with_sender =
      "SELECT m.id FROM message m JOIN message_container mc ON mc.message_id = m.id JOIN container c ON "
      "c.id = mc.container_id WHERE m.from_contact_id IS NOT NULL AND c.role = ";
  const auto inbox = count(with_sender + "'inbox' ORDER BY m.id LIMIT 1");
  // `count` gives -1 when no row matches, so this stops the test before a useless id is passed on.
  ASSERT_GT(inbox, 0);
  auto decision = core_->remote_images(inbox);
  ASSERT_TRUE(decision);
  EXPECT_EQ(*decision, ImageDecision::Ask);

  auto trusted = core_->trust_images_from(inbox);
  ASSERT_TRUE(trusted) << trusted.error().message;
  // The call returns the address it trusted, which must be the address of the message's own sender
  // contact.
  EXPECT_EQ(*trusted, query_text(*core_, "SELECT c.email FROM message m JOIN contact c ON c.id = m.from_contact_id "
                                         "WHERE m.id = ?1", inbox));
  // Trusting the same sender again succeeds and adds no second entry: the list below holds the
  // address once.
  ASSERT_TRUE(core_->trust_images_from(inbox));
  auto senders = core_->image_senders(account);
  ASSERT_TRUE(senders);
  EXPECT_EQ(*senders, std::vector<std::string>{*trusted});
  decision = core_->remote_images(inbox);
  ASSERT_TRUE(decision);
  EXPECT_EQ(*decision, ImageDecision::Show);

  // The same sender's message in Junk is never shown.
  const auto junk = count("SELECT id FROM container WHERE role = 'junk'");
  // The message is now in the inbox and in Junk at once, and its sender is still trusted. Junk
  // must win over both.
  exec(*core_, "INSERT INTO message_container(message_id, container_id) VALUES (?1, ?2)", inbox, junk);
  decision = core_->remote_images(inbox);
  ASSERT_TRUE(decision);
  EXPECT_EQ(*decision, ImageDecision::Never);

  // Removing an address that was not on the list succeeds too, so callers need not check first.
  ASSERT_TRUE(core_->untrust_image_sender(account, "never@example.org"));
  ASSERT_TRUE(core_->untrust_image_sender(account, *trusted));
  senders = core_->image_senders(account);
  ASSERT_TRUE(senders);
  EXPECT_TRUE(senders->empty());

  auto missing = core_->remote_images(inbox + 100000);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CoreError::Kind::NotFound);
}

TEST_F(CoreSettings, SwipesNamingAnUnavailableCommandAreRefused) {
  auto defaults = core_->swipes();
  ASSERT_TRUE(defaults);
  // Snooze is not available: the trailing short swipe flags.
  EXPECT_EQ(*defaults, (Swipes{SwipeAction::ReadUnread, SwipeAction::Archive, SwipeAction::Flag, SwipeAction::Trash}));

  // Each of the four positions differs from its default, so a position that was lost or swapped on
  // the way to the store would show.
  const Swipes chosen{SwipeAction::Move, SwipeAction::Trash, SwipeAction::ReadUnread, SwipeAction::Flag};
  ASSERT_TRUE(core_->set_swipes(chosen));
  auto read = core_->swipes();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, chosen);

  // Two of the four actions are acceptable, yet the whole set is refused. The read afterwards
  // still gives `chosen`, so nothing was saved in part.
  auto refused = core_->set_swipes({SwipeAction::Archive, SwipeAction::Archive, SwipeAction::Snooze,
                                    SwipeAction::Snooze});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, CoreError::Kind::InvalidArgument);
  EXPECT_EQ(refused.error().message, "a swipe can't be set to Snooze yet");
  read = core_->swipes();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, chosen);

  // A stored document naming snooze reads with that position's default; a damaged one as the defaults.
  exec(*core_, "UPDATE setting SET value = ?1 WHERE key = 'swipes'",
       std::string(R"({"leading_short":"snooze","leading_long":"move","trailing_short":"flag","trailing_long":"trash"})"));
  // Only the position that names snooze falls back: leading_short becomes ReadUnread, while
  // leading_long stays at the stored Move and does not return to its default, Archive.
  read = core_->swipes();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (Swipes{SwipeAction::ReadUnread, SwipeAction::Move, SwipeAction::Flag, SwipeAction::Trash}));
  // Both raw updates rely on the row that `set_swipes` wrote above; on a missing row they would
  // change nothing and raise no error.
  exec(*core_, "UPDATE setting SET value = 'not json' WHERE key = 'swipes'");
  read = core_->swipes();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, *defaults);
}

// Creating a core without a store still gives an object that can be called, and the calls
// themselves report the problem. The ids passed here name nothing, but the missing store must be
// reported before any missing row, so the kind is NotConfigured and not NotFound.
TEST(CoreWithoutStore, EveryFamilyAnswersThatTheStoreIsNotConfigured) {
  auto core = Core::create({""});
  const std::vector<CoreError> errors{
      core->labels(1).error(),           core->create_label_group(1, "x", false).error(),
      core->containers(1).error(),       core->move_destinations(1, std::nullopt, std::nullopt).error(),
      core->accounts().error(),          core->swipes().error(),
      core->rules(1).error(),            core->remove_rule(1).error(),
      core->triage_why(1).error(),       core->hide_summary(1).error(),
  };
  for (const CoreError& e : errors) {
    EXPECT_EQ(e.kind, CoreError::Kind::NotConfigured);
    EXPECT_EQ(e.message, "store (no data directory)");
  }
}

}  // namespace
}  // namespace velmorant
