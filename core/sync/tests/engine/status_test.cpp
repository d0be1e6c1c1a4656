#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/engine_fixture.hpp"
#include "velmorant/sync/engine/store_jobs.hpp"
#include "velmorant/sync/service.hpp"

namespace velmorant::engine::testing {
namespace {

using SK = SyncState::Kind;
using K = WorkerIssue::Kind;

// Accounts with hand-set worker states; no task runs.
class StatusTest : public EngineFixture {
 protected:
  std::int64_t account(const std::string& provider, bool signed_out = false) {
    const auto email = fmt::format("a{}@x.invalid", ++serial_);
    auto id = call_store_job(*store_, false, [&](WriteTx& tx) -> Result<std::int64_t> {
      NewAccount a;
      a.provider = provider;
      a.email = email;
      auto made = ensure_account(tx, a);
      if (!made || !signed_out) return made;
      if (auto out = apply::mark_signed_out(tx, *made); !out) return std::unexpected(out.error());
      return made;
    });
    EXPECT_TRUE(id);
    return *id;
  }
  // A worker for the account, its status set by `set`.
  void worker_with(std::int64_t id, const std::function<void(WorkerStatus&)>& set) {
    AccountRecord record;
    record.id = id;
    auto w = new_worker(record, store_, std::make_shared<fake::FakeProvider>(fake::empty_mailbox(clock_)), std::nullopt,
                        std::nullopt, engine_->shared->signals);
    set(w->status);
    PoisonGuard hold(engine_->shared->workers_lock);
    engine_->shared->workers[id] = w;
  }
  static void syncing(WorkerStatus& s, std::uint32_t done, std::uint32_t total) { s.progress = {done, total}; }
  static void idle(WorkerStatus& s) { s.first_sync_done = true; }
  static void catching_up(WorkerStatus& s) {
    s.first_sync_done = true;
    s.catch_up = CatchUp{CatchUp::Kind::olderMail, 10, 50};
  }
  SyncStatus status() { return lib::sync_status(*engine_); }

  int serial_ = 0;
};

TEST_F(StatusTest, NoAccounts) {
  const auto s = status();
  EXPECT_EQ(s.state.kind, SK::noAccount);
  EXPECT_EQ(s.provider_name, "Microsoft");
  EXPECT_EQ(s.account, std::nullopt);
  EXPECT_EQ(s.outbox_pending + s.outbox_failed, 0u);
}

TEST_F(StatusTest, TheHighestRankedStateOfTheEarliestAccountLeads) {
  const auto gmail = account("gmail");
  const auto graph = account("graph");
  worker_with(gmail, [](WorkerStatus& s) { s.issue = WorkerIssue::throttled(99); });
  worker_with(graph, [](WorkerStatus& s) { s.issue = WorkerIssue::of(K::sign_in_required); });
  const auto s = status();
  EXPECT_EQ(s.state.kind, SK::authRequired);
  EXPECT_EQ(s.provider_name, "Microsoft");
  EXPECT_EQ(s.account, graph);
  ASSERT_EQ(s.accounts.size(), 2u);
  EXPECT_EQ(s.accounts[0].state.kind, SK::throttled);
  EXPECT_EQ(s.accounts[0].state.retry_at_ms, 99);
}

// Who asked the account to wait, and whether a cause out of reach is tried again by itself or
// rests until the user asks.
TEST_F(StatusTest, WhoAskedToWaitAndWhetherTheAccountKeepsTrying) {
  struct Case {
    const char* provider;
    WorkerIssue issue;
    SyncState expected;
  };
  const auto throttled = [](std::optional<std::string> by) {
    SyncState s = SyncState::of(SK::throttled);
    s.retry_at_ms = 99;
    s.text = std::move(by);
    return s;
  };
  const auto unavailable = [](std::string reason, bool keeps_trying) {
    SyncState s = SyncState::of(SK::unavailable);
    s.text = std::move(reason);
    s.keeps_trying = keeps_trying;
    return s;
  };
  const Case cases[] = {
      {"gmail", WorkerIssue::sign_in_throttled(99), throttled("Google's sign-in service")},
      {"graph", WorkerIssue::sign_in_throttled(99), throttled("Microsoft's sign-in service")},
      {"graph", WorkerIssue::throttled(99), throttled(std::nullopt)},
      {"gmail", WorkerIssue{K::sign_in_unreachable, 0, std::string(kSignInUnreachableText)},
       unavailable(std::string(kSignInUnreachableText), true)},
      {"graph", WorkerIssue::unavailable(std::string(kMailboxUnreachableText)),
       unavailable(std::string(kMailboxUnreachableText), false)},
  };
  for (const auto& c : cases) {
    const auto id = account(c.provider);
    worker_with(id, [&](WorkerStatus& s) { s.issue = c.issue; });
  }
  const auto s = status();
  ASSERT_EQ(s.accounts.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(s.accounts[i].state, cases[i].expected) << i;
}

TEST_F(StatusTest, ProgressOfSyncingAccountsIsAdded) {
  const auto a = account("fake");
  const auto b = account("fake");
  const auto c = account("fake");
  worker_with(a, [](WorkerStatus& s) {});  // syncing without progress
  worker_with(b, [](WorkerStatus& s) { syncing(s, 3, 10); });
  worker_with(c, [](WorkerStatus& s) { syncing(s, 5, 20); });
  const auto st = status();
  EXPECT_EQ(st.state.kind, SK::syncing);
  EXPECT_EQ(st.state.progress, (SyncProgress{8, 30}));
  EXPECT_EQ(st.account, a);
  EXPECT_EQ(st.provider_name, "Demo");
}

TEST_F(StatusTest, CatchingUpOutranksIdleButNotSignedOut) {
  const auto a = account("fake");
  const auto b = account("fake");
  worker_with(a, idle);
  worker_with(b, catching_up);
  EXPECT_EQ(status().state.kind, SK::catchingUp);
  EXPECT_EQ(status().state.catch_up, (CatchUp{CatchUp::Kind::olderMail, 10, 50}));
  const auto out = account("fake", true);
  worker_with(out, idle);  // a signed-out account reads signed out even with a worker
  EXPECT_EQ(status().accounts[2].state.kind, SK::signedOut);
  EXPECT_EQ(status().state.kind, SK::signedOut);
}

TEST_F(StatusTest, OutboxCountsAndTheLatestSync) {
  const auto a = account("fake");
  const auto b = account("fake");
  const auto c = account("fake");
  auto rows = call_store_job(*store_, false, [&](WriteTx& tx) -> Status {
    const char* states[] = {"queued", "queued", "inflight", "failed", "failed", "failed", "failed", "acked"};
    int n = 0;
    for (const char* state : states) {
      auto done = tx.conn.execute(
          "INSERT INTO pending_mutation (client_uuid, account_id, kind, targets, args, state, not_before)"
          " VALUES (?1, ?2, 'flag', '[]', '{}', ?3, 0)",
          fmt::format("u{}", n++), b, std::string(state));
      if (!done) return done;
    }
    for (auto [account, at] : {std::pair{a, 100}, std::pair{c, 300}}) {
      auto done = tx.conn.execute("INSERT INTO sync_cursor (account_id, scope, cursor, synced_at) VALUES (?1, 'folders', 'done|', ?2)",
                                  account, at);
      if (!done) return done;
    }
    return {};
  });
  ASSERT_TRUE(rows) << rows.error().message;
  const auto s = status();
  EXPECT_EQ(s.accounts[1].outbox_pending, 3u);
  EXPECT_EQ(s.accounts[1].outbox_failed, 4u);
  EXPECT_EQ(s.outbox_pending, 3u);
  EXPECT_EQ(s.accounts[1].last_synced_at, std::nullopt);
  EXPECT_EQ(s.last_synced_at, 300);
}

TEST_F(StatusTest, AStuckWorkerStateReadsFailed) {
  const auto a = account("fake");
  worker_with(a, idle);
  auto w = worker(a);
  try {
    PoisonGuard hold(w->status_lock);
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  const auto s = status();
  EXPECT_EQ(s.state.kind, SK::failed);
  EXPECT_EQ(s.state.text, "engine state unavailable");
}

}  // namespace
}  // namespace velmorant::engine::testing
