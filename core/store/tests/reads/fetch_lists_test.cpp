#include <gtest/gtest.h>

#include <functional>

#include "support/mail_fixture.hpp"
#include "velmorant/store/reads/pooled_reads.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::message;

// One message of each kind the fetch lists must tell apart, each in a thread of its own.
class FetchLists : public MailFixture {
 protected:
  void SetUp() override {
    complete_inbox_ = add("r2", 2000, {"INBOX"}, 2, 2);
    new_inbox_ = add("r1", 1000, {"INBOX"}, 0, 0);
    archived_ = add("r3", 3000, {"ARCHIVE"}, 1, 2);
    local_ = add("local:abc", 4000, {"INBOX"}, 0, 0);
    draft_ = add("r5", 500, {"DRAFTS"}, 0, 0, /*draft=*/true);
    old_inbox_ = add("r6", 600, {"INBOX", "ARCHIVE"}, 1, 1);
    old_archived_ = add("r7", 700, {"ARCHIVE"}, 0, 0);
    inbox_with_body_ = add("r8", 800, {"INBOX"}, 2, 1);
    const auto other = db_.add_account("other@example.com", true);
    db_.add_container(other, "INBOX", "inbox");
    db_.exec("INSERT INTO thread(id, account_id, subject_key, last_msg_at) VALUES (900, " + id(other) +
             ", 'o', 5000)");
    db_.exec("INSERT INTO message(id, account_id, thread_id, remote_id, date, is_read, flag_state) VALUES"
             " (900, " + id(other) + ", 900, 'r1', 5000, 0, 0)");
  }

  std::int64_t add(const std::string& remote, std::int64_t date, std::vector<std::string> containers, int body,
                   int headers, bool draft = false) {
    auto m = message(remote, date, "Subject " + remote, std::move(containers));
    m.draft = draft;
    const auto got = insert(m).message_id;
    db_.exec("UPDATE message SET body_state = " + id(body) + ", headers_state = " + id(headers) +
             " WHERE id = " + id(got));
    return got;
  }
  static std::string id(std::int64_t v) { return std::to_string(v); }
  ReaderPool& pool() { return *db_.store().readers; }
  RemoteIdPairs pairs(std::initializer_list<std::int64_t> ids) {
    RemoteIdPairs out;
    for (std::int64_t m : ids) out.emplace_back(m, *db_.text_of("SELECT remote_id FROM message WHERE id = " + id(m)));
    return out;
  }

  std::int64_t complete_inbox_ = 0, new_inbox_ = 0, archived_ = 0, local_ = 0, draft_ = 0, old_inbox_ = 0;
  std::int64_t old_archived_ = 0, inbox_with_body_ = 0;
};

TEST_F(FetchLists, EachCountMatchesItsListAndListsAreNewestFirst) {
  struct Case {
    const char* name;
    std::function<Result<std::uint64_t>()> count;
    std::function<Result<RemoteIdPairs>(std::uint32_t)> list;
    RemoteIdPairs expected;
  };
  const std::int64_t a = account_;
  const Case cases[] = {
      // Drafts are fetched whatever their date; complete and local messages never.
      {"bodies", [&] { return read::count_bodies_to_fetch(pool(), a, 900); },
       [&](std::uint32_t n) { return read::bodies_to_fetch(pool(), a, 900, n); }, pairs({archived_, new_inbox_, draft_})},
      // Headers apart only where no body step brings them: not the Inbox's, the recent or drafts
      // without a body.
      {"headers", [&] { return read::count_headers_to_fetch(pool(), a, 900); },
       [&](std::uint32_t n) { return read::headers_to_fetch(pool(), a, 900, n); }, pairs({inbox_with_body_, old_archived_})},
      {"headers, everything recent", [&] { return read::count_headers_to_fetch(pool(), a, 0); },
       [&](std::uint32_t n) { return read::headers_to_fetch(pool(), a, 0, n); }, pairs({inbox_with_body_})},
      // Inbox only, before the bound, no drafts; a message in two folders is listed once.
      {"old inbox", [&] { return read::count_old_inbox_bodies_to_fetch(pool(), a, 1500); },
       [&](std::uint32_t n) { return read::old_inbox_bodies_to_fetch(pool(), a, 1500, n); },
       pairs({new_inbox_, old_inbox_})},
      {"old inbox, nothing older", [&] { return read::count_old_inbox_bodies_to_fetch(pool(), a, 600); },
       [&](std::uint32_t n) { return read::old_inbox_bodies_to_fetch(pool(), a, 600, n); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto count = c.count();
    ASSERT_TRUE(count) << count.error().message;
    EXPECT_EQ(*count, c.expected.size());
    auto all = c.list(100);
    ASSERT_TRUE(all) << all.error().message;
    EXPECT_EQ(*all, c.expected);
    auto first = c.list(1);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, RemoteIdPairs(c.expected.begin(), c.expected.begin() + std::min<std::size_t>(1, c.expected.size())));
  }
  auto messages = read::count_messages(pool(), account_);
  ASSERT_TRUE(messages);
  EXPECT_EQ(*messages, 8u);
}

TEST_F(FetchLists, AttachmentCountAgreesWithTheAttachmentList) {
  db_.exec("INSERT INTO blob(sha256, size, last_access) VALUES ('d1', 1, 0)");
  db_.exec("INSERT INTO attachment(id, message_id, remote_id, filename, size, sha256) VALUES"
           " (1, " + id(archived_) + ", 'a1', 'x', 100, NULL),"
           " (2, " + id(new_inbox_) + ", 'a2', 'x', 5000, NULL),"
           " (3, " + id(new_inbox_) + ", NULL, 'x', 10, NULL),"  // nothing to fetch it by
           " (4, " + id(archived_) + ", 'a4', 'x', 10, 'd1'),"   // stored already
           " (5, " + id(draft_) + ", 'a5', 'x', 10, NULL)");
  struct Case {
    std::int64_t since;
    std::uint64_t max;
    std::vector<std::int64_t> expected;
  };
  const Case cases[] = {
      {0, UINT64_MAX, {1, 2, 5}}, {900, UINT64_MAX, {1, 2}}, {0, 100, {1, 5}}, {3001, UINT64_MAX, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.since << " " << c.max);
    auto count = read::count_attachments_to_fetch(pool(), account_, c.since, c.max);
    ASSERT_TRUE(count) << count.error().message;
    auto list = read::attachments_to_fetch(pool(), account_, c.since, c.max, 100);
    ASSERT_TRUE(list) << list.error().message;
    std::vector<std::int64_t> ids;
    for (const auto& r : *list) ids.push_back(r.attachment_id);
    EXPECT_EQ(ids, c.expected);
    EXPECT_EQ(*count, c.expected.size());
  }
}

TEST_F(FetchLists, ThreadBodiesFollowTheGivenThreadOrder) {
  auto got = read::thread_bodies_to_fetch(pool(), {thread_of(archived_), thread_of(complete_inbox_), 4242,
                                                   thread_of(local_), thread_of(new_inbox_)});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, pairs({archived_, new_inbox_}));
  auto none = read::thread_bodies_to_fetch(pool(), {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(FetchLists, ADamagedRowFailsTheWholeThreadListWithoutAPartialResult) {
  // A remote id stored as bytes cannot be read as text: the second thread's read fails.
  db_.exec("UPDATE message SET remote_id = X'FF00' WHERE id = " + id(new_inbox_));
  auto got = read::thread_bodies_to_fetch(pool(), {thread_of(archived_), thread_of(new_inbox_)});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is_store());
  // Every reader is free again afterwards.
  auto again = read::thread_bodies_to_fetch(pool(), {thread_of(archived_)});
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, pairs({archived_}));
}

TEST_F(FetchLists, MessagesByRemoteIdsStayInTheirAccount) {
  auto got = read::messages_by_remote_ids(pool(), account_, {"r2", "missing", "r1", "local:abc", "r1"});
  ASSERT_TRUE(got) << got.error().message;
  RemoteIdPairs expected = pairs({complete_inbox_, new_inbox_, local_});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(*got, expected);
  // Quotes and brackets in a remote id are data, not JSON or SQL.
  auto odd = read::messages_by_remote_ids(pool(), account_, {"\"]); DROP TABLE message; --"});
  ASSERT_TRUE(odd) << odd.error().message;
  EXPECT_TRUE(odd->empty());
  auto empty = read::messages_by_remote_ids(pool(), account_, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace velmorant
