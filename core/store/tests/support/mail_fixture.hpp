// A store with one account and its role containers, and helpers that insert messages the way
// the sync application does: insert, then refresh every touched thread, in one job.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support/mail_store.hpp"
#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/threads/threading.hpp"

namespace velmorant::mail_testing {

class MailFixture : public ::testing::Test {
 protected:
  explicit MailFixture(bool multi = true, ThreadHint hint = ThreadHint::HintOnly) : multi_(multi), hint_(hint) {
    account_ = db_.add_account("me@example.com", multi);
    inbox_ = db_.add_container(account_, "INBOX", "inbox");
    archive_ = db_.add_container(account_, "ARCHIVE", "archive");
    sent_ = db_.add_container(account_, "SENT", "sent");
    drafts_ = db_.add_container(account_, "DRAFTS", "drafts");
    trash_ = db_.add_container(account_, "TRASH", "trash");
    junk_ = db_.add_container(account_, "JUNK", "junk");
  }

  // Inserts one message and refreshes the threads it touched.
  threading::Inserted insert(const RemoteMessage& m) {
    auto got = db_.write([&](WriteTx& tx) -> Result<threading::Inserted> {
      std::set<std::int64_t> touched;
      auto r = threading::insert_message(tx, account_, multi_, hint_, m, touched);
      if (!r) return r;
      for (std::int64_t t : touched) {
        if (auto ok = aggregate::refresh_thread(tx, t); !ok) return std::unexpected(ok.error());
      }
      return r;
    });
    if (!got) ADD_FAILURE() << got.error().message;
    return got.value_or(threading::Inserted{});
  }

  // Runs `sql` and then refreshes `threads`, in one job; gives the job's change summary.
  ChangeSummary change(const std::string& sql, std::initializer_list<std::int64_t> threads) {
    auto got = db_.write([&](WriteTx& tx) -> Status {
      if (!sql.empty()) {
        if (auto ran = tx.conn.exec(sql); !ran) return ran;
      }
      for (std::int64_t t : threads) {
        if (auto ok = aggregate::refresh_thread(tx, t); !ok) return ok;
      }
      return {};
    });
    if (!got) ADD_FAILURE() << got.error().message;
    return db_.last_changes;
  }

  // Runs `body(WriteTx&)` (returning a Status or a Result) as one job and gives how many rows
  // the job changed; -1, and a test failure, when it failed.
  template <class Body>
  std::int64_t rows_changed_by(Body body) {
    std::int64_t changed = -1;
    auto done = db_.write([&](WriteTx& tx) -> Status {
      const std::int64_t before = tx.conn.total_changes();
      if (auto ok = body(tx); !ok) return std::unexpected(ok.error());
      changed = tx.conn.total_changes() - before;
      return {};
    });
    EXPECT_TRUE(done) << (done ? "" : done.error().message);
    return changed;
  }

  // Runs `body(WriteTx&)` (returning a Status) as one job and gives the text of every statement the
  // writer started while it ran (not those inside triggers); a test failure when the job failed.
  template <class Body>
  std::vector<std::string> statements_of(Body body) {
    std::vector<std::string> seen;
    auto trace = [](unsigned, void* context, void* statement, void*) -> int {
      const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
      static_cast<std::vector<std::string>*>(context)->push_back(sql != nullptr ? sql : "?");
      return 0;
    };
    auto done = db_.write([&](WriteTx& tx) -> Status {
      sqlite3_trace_v2(tx.conn.handle(), SQLITE_TRACE_STMT, trace, &seen);
      Status ok = body(tx);
      sqlite3_trace_v2(tx.conn.handle(), 0, nullptr, nullptr);
      return ok;
    });
    EXPECT_TRUE(done) << (done ? "" : done.error().message);
    return seen;
  }
  // How many of `statements` start with `start`.
  static std::size_t runs_of(const std::vector<std::string>& statements, std::string_view start) {
    std::size_t n = 0;
    for (const std::string& sql : statements) n += sql.starts_with(start) ? 1 : 0;
    return n;
  }

  std::int64_t thread_of(std::int64_t message_id) {
    return db_.int_of("SELECT thread_id FROM message WHERE id = " + std::to_string(message_id)).value_or(-1);
  }
  std::int64_t count(const std::string& sql) { return db_.int_of(sql).value_or(-1); }
  void expect_index_consistent() {
    auto problems = index_disagreements(db_);
    for (const auto& p : problems) ADD_FAILURE() << p;
  }

  MailStore db_;
  bool multi_;
  ThreadHint hint_;
  std::int64_t account_ = 0;
  std::int64_t inbox_ = 0, archive_ = 0, sent_ = 0, drafts_ = 0, trash_ = 0, junk_ = 0;
};

}  // namespace velmorant::mail_testing
