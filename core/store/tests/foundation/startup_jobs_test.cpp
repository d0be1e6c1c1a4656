#include "velmorant/store/foundation/startup_jobs.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/mail_store.hpp"

namespace velmorant {
namespace {

using mail_testing::MailStore;

// The repairs run at every opening, before the window can show the first list, on the writer
// connection, which reads through a memory map: a statement that walks every message costs its time
// at each launch, and the map keeps the neighbours of every page it touched resident for as long as
// the program runs. What they read follows the drafts and the outbox, not the size of the mailbox.
class StartupJobs : public ::testing::Test {
 protected:
  StartupJobs() {
    db_.exec("INSERT INTO account(id, provider, email, membership, capabilities) VALUES "
             "(1, 'imap', 'me@x.org', 'exclusive', '{}')");
    db_.exec("INSERT INTO container(id, account_id, remote_id, role, name) VALUES "
             "(10, 1, 'INBOX', 'inbox', 'Inbox'), (13, 1, 'Drafts', 'drafts', 'Drafts')");
  }

  // Messages up to `last` (from the one after those there are), one thread each, all in the Inbox.
  void fill_to(int last) {
    const std::string numbers = "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(filled_ + 1) +
                                " UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(last) + ") ";
    db_.exec(numbers + "INSERT INTO thread(id, account_id, last_msg_at) SELECT i, 1, i * 1000 FROM n");
    db_.exec(numbers +
             "INSERT INTO message(id, account_id, thread_id, remote_id, date, sender, subject, is_read, flag_state, "
             "is_draft, body_state) SELECT i, 1, i, 'r' || i, i * 1000, 'x', 's', 1, 0, 0, 2 FROM n");
    db_.exec(numbers + "INSERT INTO message_container(message_id, container_id) SELECT i, 10 FROM n");
    filled_ = last;
  }

  // The virtual machine instructions SQLite runs for both start-up jobs, counted by a progress
  // handler on the writer connection for the length of each.
  std::int64_t instructions_of_the_jobs() {
    std::int64_t counted = 0;
    const auto count = [](void* into) {
      ++*static_cast<std::int64_t*>(into);
      return 0;
    };
    for (auto job : {&jobs::open_recovery, &jobs::fail_stale_sends}) {
      auto done = db_.write([&](WriteTx& tx) {
        sqlite3_progress_handler(tx.conn.handle(), 1, count, &counted);
        Status st = job(tx);
        sqlite3_progress_handler(tx.conn.handle(), 0, nullptr, nullptr);
        return st;
      });
      EXPECT_TRUE(done) << done.error().message;
    }
    return counted;
  }

  MailStore db_;
  int filled_ = 0;
};

TEST_F(StartupJobs, WhatTheyReadDoesNotGrowWithTheMailbox) {
  fill_to(100);
  // The first run prepares the statements; the counts compared are of later runs.
  (void)instructions_of_the_jobs();
  const std::int64_t small = instructions_of_the_jobs();
  fill_to(20'000);
  const std::int64_t large = instructions_of_the_jobs();
  // A walk of the messages would run a few instructions for each of the 19,900 added.
  EXPECT_LT(large, small + 1'000) << "100 messages: " << small << " instructions, 20,000: " << large;
}

}  // namespace
}  // namespace velmorant
