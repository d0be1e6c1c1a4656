/*
 * Checks the small lookups and texts used around moving threads: the role behind a destination, a
 * yes-or-no question asked over several threads, and the wording that reports the outcome. The
 * first two run SQL through db_.read on the fixture's database, while the wording tests are pure
 * functions and need no fixture.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "velmorant/store/accounts/mail_names.hpp"
#include "velmorant/store/accounts/move_lookups.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::message;

constexpr std::int64_t kT0 = 1'690'000'000'000;

class MoveLookups : public MailFixture {};

// A destination without a reported role is still a successful read holding nullopt, even when the
// folder does not exist. Only a failed read would trip the ASSERT_TRUE in the loop.
TEST_F(MoveLookups, OnlyFolderDestinationsWithSentOrDraftsHaveARole) {
  const auto plain = db_.add_container(account_, "Projects");
  struct Case {
    const char* name;
    Destination destination;
    std::optional<ContainerRole> want;
  };
  const Case cases[] = {
      {"sent folder", {Destination::Folder{sent_}}, ContainerRole::sent},
      {"drafts folder", {Destination::Folder{drafts_}}, ContainerRole::drafts},
      {"trash folder", {Destination::Folder{trash_}}, std::nullopt},
      {"folder without a role", {Destination::Folder{plain}}, std::nullopt},
      {"missing folder", {Destination::Folder{plain + 1000}}, std::nullopt},
      {"drafts by role", {Destination::Role{ContainerRole::drafts}}, std::nullopt},
      {"label", {Destination::Label{1}}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = db_.read([&](db::Connection& conn) { return containers::role_of(conn, c.destination); });
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST_F(MoveLookups, AnyMatchesStopsAtTheFirstTrueAnswer) {
  // Stores one message and returns the id of its thread, since any_matches takes thread ids rather
  // than message ids.
  auto read_message = [&](const std::string& remote_id, const std::string& subject, bool read) {
    RemoteMessage m = message(remote_id, kT0, subject);
    m.read = read;
    return thread_of(insert(m).message_id);
  };
  const auto first = read_message("r1", "one", true);
  const auto second = read_message("r2", "two", false);
  const auto third = read_message("r3", "three", true);
  // The three messages must land in separate threads. If two shared one, the unread message could
  // change the answer for a thread meant to be fully read.
  ASSERT_EQ(std::set<std::int64_t>({first, second, third}).size(), 3u);

  auto ask = [&](const std::vector<std::int64_t>& ids, const std::string& sql) {
    return db_.read([&](db::Connection& conn) { return threads::any_matches(conn, ids, sql); });
  };
  EXPECT_EQ(ask({first, second, third}, std::string(threads::kHasUnread)), true);
  // A false answer needs each listed thread to say no, whereas a single yes settles the question.
  EXPECT_EQ(ask({first, third}, std::string(threads::kHasUnread)), false);
  EXPECT_EQ(ask({first, second}, std::string(threads::kHasNoFlagged)), true);

  // A statement that yields no row for the third thread: never reached once the second answers.
  const std::string picky = std::string(threads::kHasUnread) + " WHERE ?1 != " + std::to_string(third);
  EXPECT_EQ(ask({first, second, third}, picky), true);
  // Without the second thread, the first answers no and the search goes on to the third, where the
  // missing row is reported as a store error instead of counting as no.
  auto failed = ask({first, third}, picky);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is_store());
  // This tests the Result itself, so it passes because the statement failed, not because the
  // answer was no.
  EXPECT_FALSE(ask({first}, "SELECT nonsense FROM nowhere WHERE ?1"));
}

TEST(Outcome, TextsForOneAndManyThreads) {
  struct Case {
    ContainerRole role;
    std::uint64_t count;
    const char* want;
  };
  // A count of 1 gives the bare text, and other counts, zero included, append the number and
  // "threads". Archive and snoozed have their own verbs, while the remaining roles here read
  // "Moved to" and a name.
  const Case cases[] = {
      {ContainerRole::archive, 1, "Archived"},          {ContainerRole::snoozed, 2, "Snoozed 2 threads"},
      {ContainerRole::inbox, 0, "Moved to Inbox 0 threads"}, {ContainerRole::trash, 2, "Moved to Trash 2 threads"},
      {ContainerRole::sent, 1, "Moved to Sent"},        {ContainerRole::drafts, 1, "Moved to Drafts"},
      {ContainerRole::junk, 3, "Moved to Junk 3 threads"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome::role_text(c.role, c.count), c.want);
  // The same count rule applies when the caller supplies the wording: 1 leaves "Flagged" alone, 12
  // adds " 12 threads".
  EXPECT_EQ(outcome::count_text(1, "Flagged"), "Flagged");
  EXPECT_EQ(outcome::count_text(12, "Unflagged"), "Unflagged 12 threads");
}

}  // namespace
}  // namespace velmorant
