/*
 * Checks the small read-only lookups: from a message to its thread, and from a folder to the
 * threads that have mail in it. An absent message and an empty folder are ordinary empty results
 * here, not errors.
 */
#include "velmorant/store/threads/store_lookups.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/mail_fixture.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;

class StoreLookups : public MailFixture {};

TEST_F(StoreLookups, ThreadOfAMessageOrNone) {
  const std::int64_t id = insert(mail_testing::message("a", 1000)).message_id;
  auto got = db_.read([&](db::Connection& c) { return messages::thread_of(c, id); });
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, std::optional<std::int64_t>(thread_of(id)));
  // No message has this id, so the read succeeds and holds no value.
  auto none = db_.read([&](db::Connection& c) { return messages::thread_of(c, id + 100); });
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_EQ(*none, std::nullopt);
}

TEST_F(StoreLookups, ThreadsOfAFolderComeOnceEach) {
  RemoteMessage first = mail_testing::message("a", 1000, "Plan", {"INBOX"});
  first.provider_thread_id = "t1";
  RemoteMessage second = mail_testing::message("b", 2000, "Re: Plan", {"INBOX", "ARCHIVE"});
  // The shared provider thread id puts both messages in one thread, so INBOX holds that thread
  // twice by message and must list it once.
  second.provider_thread_id = "t1";
  const std::int64_t t1 = thread_of(insert(first).message_id);
  insert(second);
  const std::int64_t t2 = thread_of(insert(mail_testing::message("c", 3000, "Other", {"INBOX"})).message_id);
  // Filed in TRASH only, so its thread must be absent from the INBOX result.
  insert(mail_testing::message("d", 4000, "Elsewhere", {"TRASH"}));

  auto inbox = db_.read([&](db::Connection& c) { return containers::threads_of_container(c, inbox_); });
  ASSERT_TRUE(inbox) << inbox.error().message;
  // The test relies on no particular order from the lookup, so it sorts before comparing.
  std::sort(inbox->begin(), inbox->end());
  EXPECT_EQ(*inbox, (std::vector<std::int64_t>{std::min(t1, t2), std::max(t1, t2)}));
  auto archive = db_.read([&](db::Connection& c) { return containers::threads_of_container(c, archive_); });
  ASSERT_TRUE(archive);
  EXPECT_EQ(*archive, std::vector<std::int64_t>{t1});
  auto empty = db_.read([&](db::Connection& c) { return containers::threads_of_container(c, sent_); });
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace velmorant
