/*
 * Checks which destinations are offered for moving mail, and in what order, for an account that
 * files into folders and for one that uses labels. Each test builds its own account and containers
 * in a MailStore, then calls read::move_destinations through the fixture's get. Results are
 * flattened to strings, so one vector comparison covers order, path and the recent flag together.
 */
#include "velmorant/store/accounts/move_destinations.hpp"

#include <gtest/gtest.h>

#include "support/mail_store.hpp"

namespace velmorant {
namespace {

using mail_testing::MailStore;

std::string s(std::int64_t v) { return std::to_string(v); }

// A trailing asterisk marks an entry flagged as recent, so "B*" means path "B" with recent set.
std::vector<std::string> names(const std::vector<DestinationEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.path + (e.recent ? "*" : ""));
  return out;
}

class MoveDestinations : public ::testing::Test {
 protected:
  // Adds the container first, because the UPDATE needs its id, then writes the parent and last
  // move time. An omitted parent or time is stored as NULL, which leaves the folder at the top
  // level or never moved to.
  std::int64_t folder(std::int64_t account, const std::string& name, std::optional<std::string> role = std::nullopt,
                      std::optional<std::int64_t> parent = std::nullopt, std::optional<std::int64_t> moved = std::nullopt) {
    const std::int64_t id = db_.add_container(account, name, role);
    db_.exec("UPDATE container SET name = '" + name + "', parent_id = " + (parent ? s(*parent) : "NULL") +
             ", last_moved_at = " + (moved ? s(*moved) : "NULL") + " WHERE id = " + s(id));
    return id;
  }
  Result<std::vector<DestinationEntry>> get(std::int64_t account, std::optional<std::int64_t> current_folder = {},
                                            std::optional<std::int64_t> current_label = {}) {
    return read::move_destinations(db_.store(), account, current_folder, current_label);
  }
  MailStore db_;
};

TEST_F(MoveDestinations, FolderAccountOffersRecentFoldersRolesThenFoldersByPath) {
  const std::int64_t acc = db_.add_account("me@example.com", false);
  const std::int64_t inbox = folder(acc, "INBOX", "inbox");
  folder(acc, "Sent", "sent");
  const std::int64_t a = folder(acc, "A", std::nullopt, std::nullopt, 10);
  folder(acc, "B", std::nullopt, std::nullopt, 30);
  const std::int64_t c = folder(acc, "c");
  folder(acc, "Deep", std::nullopt, c);
  auto got = get(acc);
  ASSERT_TRUE(got) << got.error().message;
  // B comes before A because its move time, 30, is later than 10, and neither is repeated among
  // the plain folders. Sent has a role but is not offered. The child's path is built from its
  // parent's, giving "c / Deep".
  EXPECT_EQ(names(*got), (std::vector<std::string>{"B*", "A*", "Inbox", "c", "c / Deep"}));
  EXPECT_EQ((*got)[2].name, "Inbox");
  EXPECT_EQ((*got)[2].role, ContainerRole::inbox);
  EXPECT_TRUE(std::holds_alternative<DestinationEntry::Folder>((*got)[4].destination));

  // The folder being shown is never offered, with or without a role.
  got = get(acc, a);
  ASSERT_TRUE(got);
  EXPECT_EQ(names(*got), (std::vector<std::string>{"B*", "Inbox", "c", "c / Deep"}));
  got = get(acc, inbox);
  ASSERT_TRUE(got);
  EXPECT_EQ(names(*got), (std::vector<std::string>{"B*", "A*", "c", "c / Deep"}));

  // An account id that does not exist must give a not-found error, not an empty list.
  auto unknown = get(4242);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is_not_found());
}

TEST_F(MoveDestinations, LabelAccountOffersArchiveAndItsLabels) {
  const std::int64_t acc = db_.add_account("me@example.com", true);
  folder(acc, "INBOX", "inbox");
  const std::int64_t work = db_.add_label(acc, "server", "w", "Work");
  const std::int64_t home = db_.add_label(acc, "local", std::nullopt, "home");
  db_.add_label(acc, "system", "IMPORTANT", "Important");
  // Only this label gets a move time and a colour, so it alone should lead the list as recent,
  // while Work shows the grey used when no colour was set.
  db_.exec("UPDATE label SET last_moved_at = 5, colour = 'violet' WHERE id = " + s(home));
  auto got = get(acc, std::nullopt, std::nullopt);
  ASSERT_TRUE(got) << got.error().message;
  // A label account archives without a folder: Archive is offered all the same.
  EXPECT_EQ(names(*got), (std::vector<std::string>{"home*", "Inbox", "Archive", "Work"}));
  EXPECT_EQ((*got)[0].colour, LabelColour::violet);
  EXPECT_EQ((*got)[3].colour, LabelColour::grey);
  // Passing the label being shown removes Work and leaves the other entries in their order. The
  // system label is absent from both lists.
  got = get(acc, std::nullopt, work);
  ASSERT_TRUE(got);
  EXPECT_EQ(names(*got), (std::vector<std::string>{"home*", "Inbox", "Archive"}));
}

}  // namespace
}  // namespace velmorant
