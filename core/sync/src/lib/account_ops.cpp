// The account operations of the sync service: adding (also the demo account), starting, removing
// and signing out accounts, switching a folder's sync on, and the write-access questions.
#include <fmt/format.h>

#include "velmorant/core/scopes.hpp"
#include "velmorant/store/accounts/folders.hpp"
#include "velmorant/store/content/blob_files.hpp"
#include "velmorant/store/reads/pooled_reads.hpp"
#include "velmorant/store/reads/thread_detail.hpp"
#include "velmorant/sync/engine/store_jobs.hpp"
#include "velmorant/sync/fake_provider.hpp"
#include "velmorant/sync/registry.hpp"
#include "velmorant/sync/service.hpp"

namespace velmorant::lib {
namespace {

CoreError poisoned_workers() { return CoreError::store("poisoned lock: another task failed inside"); }

// Takes the account's worker out of the map (none when it has none).
Result<engine::WorkerRef> take_worker(EngineShared& shared, std::int64_t account_id) {
  PoisonGuard hold(shared.workers_lock);
  if (hold.poisoned()) return std::unexpected(poisoned_workers());
  auto it = shared.workers.find(account_id);
  if (it == shared.workers.end()) return engine::WorkerRef{};
  auto worker = std::move(it->second);
  shared.workers.erase(it);
  return worker;
}

}  // namespace

Status start_account(SyncEngine& engine, const AccountRecord& account, std::shared_ptr<Provider> provider) {
  auto& shared = *engine.shared;
  const AccountCapabilities caps = provider->capabilities();
  if (!(caps == account.capabilities)) {
    store::touch_clock(*shared.store);
    auto stored = engine::call_store_job(*shared.store, false, [id = account.id, caps](WriteTx& tx) {
      return apply::update_account_kind(tx, id, caps);
    });
    if (!stored) return stored;
  }
  engine::WorkerRef old;
  {
    PoisonGuard hold(shared.workers_lock);
    if (hold.poisoned()) return std::unexpected(poisoned_workers());
    if (auto it = shared.workers.find(account.id); it != shared.workers.end()) {
      if (it->second->granted_scopes == account.granted_scopes) {
        engine::reset_worker(*it->second);
        return {};
      }
      old = std::move(it->second);
      shared.workers.erase(it);
    }
    const auto can_write = provider::all_scopes_granted(WritePermit::Change, account.granted_scopes, provider->scopes(false));
    const auto can_send = provider::all_scopes_granted(WritePermit::Send, account.granted_scopes, provider->scopes(true));
    auto worker = engine::new_worker(account, shared.store, std::move(provider), can_write, can_send, shared.signals);
    engine::spawn_worker_tasks(worker);
    shared.workers.emplace(account.id, std::move(worker));
  }
  if (old) engine::stop_worker(*old);
  shared.signals->status_wake.notify();
  return {};
}

Status attach_account(SyncEngine& engine, const AccountRecord& account) {
  auto& shared = *engine.shared;
  if (account.signed_out) {
    shared.signals->status_wake.notify();
    return {};
  }
  auto provider = make_provider(account, shared.ports);
  if (!provider) {
    if (provider.error().kind == CoreError::Kind::NotConfigured) {
      shared.signals->status_wake.notify();
      return {};
    }
    return std::unexpected(std::move(provider.error()));
  }
  return start_account(engine, account, std::move(*provider));
}

Status start_all_accounts(SyncEngine& engine) {
  auto accounts = read::accounts_in_order(*engine.shared->store->readers);
  if (!accounts) return std::unexpected(std::move(accounts.error()));
  for (const auto& account : *accounts) {
    auto attached = attach_account(engine, account);
    if (!attached) return attached;
  }
  return {};
}

namespace {

Result<std::int64_t> ensure_and_read(SyncEngine& engine, const NewAccount& account, AccountRecord& out) {
  auto& shared = *engine.shared;
  store::touch_clock(*shared.store);
  // The account's creation is not a user at work: its first sync's page jobs start long
  // (writer::Interactive).
  auto id = engine::call_store_job(
      *shared.store, false, [account](WriteTx& tx) { return ensure_account(tx, account); },
      writer::Interactive::own_work);
  if (!id) return id;
  auto record = read::account_by_id(*shared.store->readers, *id);
  if (!record) return std::unexpected(std::move(record.error()));
  if (!*record) return std::unexpected(CoreError::not_found());
  out = std::move(**record);
  return *id;
}

}  // namespace

Result<std::int64_t> add_account(SyncEngine& engine, const NewAccount& account) {
  AccountRecord record;
  auto id = ensure_and_read(engine, account, record);
  if (!id) return id;
  auto attached = attach_account(engine, record);
  if (!attached) return std::unexpected(std::move(attached.error()));
  return id;
}

Result<std::int64_t> add_demo_account_with_provider(SyncEngine& engine, const NewAccount& account,
                                                    std::shared_ptr<Provider> provider) {
  AccountRecord record;
  auto id = ensure_and_read(engine, account, record);
  if (!id) return id;
  auto started = start_account(engine, record, std::move(provider));
  if (!started) return std::unexpected(std::move(started.error()));
  return id;
}

NewAccount demo_account_record(std::string address, const AccountCapabilities& capabilities) {
  NewAccount account;
  account.provider = "fake";
  account.email = std::move(address);
  account.display_name = "Demo";
  account.granted_scopes = {"Mail.ReadWrite", "Mail.Send"};
  account.capabilities = capabilities;
  return account;
}

Result<std::int64_t> add_demo_account(SyncEngine& engine, std::uint64_t seed, std::uint32_t count) {
  auto clock = engine.shared->signals->clock;
  auto mailbox = fake::seeded_mailbox(seed, count, clock);
  std::string address = fmt::format("demo-{}@{}", seed, kDemoMailDomain);
  fake::register_mailbox(address, mailbox);
  auto id = add_demo_account_with_provider(engine, demo_account_record(std::move(address), mailbox->capabilities()),
                                           std::make_shared<fake::FakeProvider>(mailbox));
  if (!id) return id;
  auto& shared = *engine.shared;
  PoisonGuard hold(shared.workers_lock);
  if (hold.poisoned()) return std::unexpected(poisoned_workers());
  shared.demo_mailboxes[*id] = std::move(mailbox);
  return id;
}

Status remove_account(SyncEngine& engine, std::int64_t account_id, bool discard_pending) {
  auto& shared = *engine.shared;
  if (!discard_pending) {
    auto counts = read::outbox_counts(*shared.store->readers, account_id);
    if (!counts) return std::unexpected(std::move(counts.error()));
    if (counts->pending > 0) return std::unexpected(CoreError::unsynced_changes(counts->pending));
  }
  auto worker = take_worker(shared, account_id);
  if (!worker) return std::unexpected(std::move(worker.error()));
  if (*worker) engine::stop_worker(**worker);
  auto removed = store::remove_account(*shared.store, account_id, discard_pending);
  if (removed) {
    std::shared_ptr<fake::Mailbox> mailbox;  // given up after the lock
    {
      PoisonGuard hold(shared.workers_lock);
      if (!hold.poisoned()) {
        if (auto it = shared.demo_mailboxes.find(account_id); it != shared.demo_mailboxes.end()) {
          mailbox = std::move(it->second);
          shared.demo_mailboxes.erase(it);
        }
      }
    }
    shared.signals->status_wake.notify();
    return {};
  }
  if (!*worker) return removed;
  // The account stays: it keeps syncing as before.
  auto account = read::account_by_id(*shared.store->readers, account_id);
  if (!account) return std::unexpected(std::move(account.error()));
  if (!*account) return removed;
  auto attached = attach_account(engine, **account);
  if (!attached) return attached;
  return removed;
}

Status sign_out_account(SyncEngine& engine, std::int64_t account_id) {
  auto& shared = *engine.shared;
  store::touch_clock(*shared.store);
  auto marked = engine::call_store_job(*shared.store, false,
                                       [account_id](WriteTx& tx) { return apply::mark_signed_out(tx, account_id); });
  if (!marked) return marked;
  auto worker = take_worker(shared, account_id);
  if (!worker) return std::unexpected(std::move(worker.error()));
  if (*worker) engine::stop_worker(**worker);
  shared.signals->status_wake.notify();
  return {};
}

Status set_folder_sync(SyncEngine& engine, std::int64_t container_id) {
  auto& shared = *engine.shared;
  auto on = engine::call_store_job(*shared.store, true,
                                   [container_id](WriteTx& tx) { return containers::set_sync_enabled(tx, container_id, true); });
  if (!on) return on;
  PoisonGuard hold(shared.workers_lock);
  if (hold.poisoned()) return std::unexpected(poisoned_workers());
  for (const auto& [id, w] : shared.workers) engine::reset_worker(*w);
  return {};
}

Result<std::optional<bool>> thread_write_access(SyncEngine& engine, std::int64_t thread_id) {
  auto thread = read::thread_detail(*engine.shared->store->readers, thread_id);
  if (!thread) return std::unexpected(std::move(thread.error()));
  if (!*thread) return std::optional<bool>{};
  auto worker = worker_for(engine, (*thread)->account);
  if (!worker) return std::optional<bool>{};
  return std::optional<bool>(worker->can_write.has_value());
}

bool account_can_write(SyncEngine& engine, std::int64_t account_id) {
  auto worker = worker_for(engine, account_id);
  return worker && worker->can_write.has_value();
}

std::optional<std::string> claims_challenge(SyncEngine& engine, std::int64_t account_id) {
  auto worker = worker_for(engine, account_id);
  if (!worker) return std::nullopt;
  return worker->provider->claims_challenge();
}

}  // namespace velmorant::lib
