/*
 * Adds accounts for tests that need more than the demo mailbox. The synced one goes through the
 * engine with a fake provider, and the caller gets it back once its worker reports the first sync
 * as done; the bare one is a single row copied from an existing account. Failures are recorded in
 * the running test and do not throw.
 */
#include "support/synced_demo.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

#include "velmorant/sync/fake_mailbox.hpp"
#include "velmorant/sync/fake_provider.hpp"
#include "velmorant/sync/service.hpp"

namespace velmorant::core_testing {

SyncedDemo add_synced_demo(Core& core, std::shared_ptr<WallClock> clock, std::uint64_t seed, std::uint32_t count,
                           std::vector<std::string> scopes) {
  SyncedDemo out;
  auto engine = core.sync_engine();
  if (!engine) {
    ADD_FAILURE() << "engine: " << engine.error().message;
    return out;
  }
  auto mailbox = fake::seeded_mailbox(seed, count, std::move(clock));
  // The address is built from the seed, so two accounts in one store need different seeds.
  out.address = fmt::format("synced-{}@{}", seed, kDemoMailDomain);
  fake::register_mailbox(out.address, mailbox);
  NewAccount record = lib::demo_account_record(out.address, mailbox->capabilities());
  record.granted_scopes = std::move(scopes);
  auto added = lib::add_demo_account_with_provider(**engine, record, std::make_shared<fake::FakeProvider>(mailbox));
  if (!added) {
    ADD_FAILURE() << "add: " << added.error().message;
    return out;
  }
  // Set before the wait: after a timeout the caller still gets the account's id, while an earlier
  // failure leaves it 0.
  out.account = *added;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    if (auto worker = lib::worker_for(**engine, out.account)) {
      // The guard ends with this block, so the worker can take the lock and update its status
      // while this thread sleeps.
      PoisonGuard hold(worker->status_lock);
      if (worker->status.first_sync_done) break;
    }
    if (std::chrono::steady_clock::now() > limit) {
      ADD_FAILURE() << "the first sync of " << out.address << " did not finish";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return out;
}

std::int64_t add_bare_account(Core& core, std::int64_t like, const std::string& email) {
  auto made = core.write([&](WriteTx& tx) -> Result<std::int64_t> {
    // The new position is one past the highest, which puts the account last in the list.
    if (auto ok = tx.conn.execute(
            "INSERT INTO account(provider, email, membership, capabilities, position) "
            "SELECT provider, ?2, membership, capabilities, (SELECT max(position) + 1 FROM account) "
            "FROM account WHERE id = ?1",
            like, email);
        !ok) {
      return std::unexpected(ok.error());
    }
    // When `like` names no account, the SELECT gives no row and the INSERT succeeds without
    // writing. The row count is the one sign of that.
    if (tx.conn.changes() != 1) return std::unexpected(CoreError::not_found());
    return tx.conn.last_insert_rowid();
  });
  if (!made) ADD_FAILURE() << "bare account: " << made.error().message;
  return made.value_or(0);
}

}  // namespace velmorant::core_testing
