#include "velmorant/store/threads/derivation.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

TEST(FirstNewMessage, StartsAfterTheSeenMarkAtTheFirstReceivedMessage) {
  using threads::ShownMessage;
  const std::vector<ShownMessage> messages = {
      {6, 1000, true}, {7, 1000, true}, {9, 1000, false}, {8, 1000, true}, {12, 2000, true}};
  EXPECT_EQ(threads::first_new_message(std::nullopt, messages), std::nullopt);
  EXPECT_EQ(threads::first_new_message(threads::SeenMark{1000, 7}, messages), 8);  // 9 is a draft
  EXPECT_EQ(threads::first_new_message(threads::SeenMark{1000, 7}, messages, 4), 12);
  EXPECT_EQ(threads::first_new_message(threads::SeenMark{2000, 12}, messages), std::nullopt);
}

TEST(RoleSets, PickMailboxAndDraftAndSentRolesExactly) {
  const std::vector<containers::RoleRow> rows = {{4, "inbox"},  {9, "archive"}, {2, "trash"}, {5, "sent"},
                                                 {7, "drafts"}, {3, "junk"},    {8, "snoozed"}, {10, "Inbox"}};
  EXPECT_EQ(containers::mailbox_role_ids(rows), (std::set<std::int64_t>{2, 3, 4, 8, 9}));
  EXPECT_EQ(containers::draft_and_sent_ids(rows), (std::set<std::int64_t>{5, 7}));
  EXPECT_TRUE(containers::mailbox_role_ids({}).empty());
}

TEST(ThreadRtl, SubjectFirstThenSender) {
  EXPECT_TRUE(aggregate::thread_rtl(std::string("Invoice"), std::string("خالد")));
  EXPECT_FALSE(aggregate::thread_rtl(std::string("Invoice"), std::string("Khalid")));
  EXPECT_TRUE(aggregate::thread_rtl(std::string("2024 - עדכון"), std::nullopt));
  EXPECT_FALSE(aggregate::thread_rtl(std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace velmorant
