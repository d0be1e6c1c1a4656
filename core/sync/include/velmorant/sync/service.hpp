// The sync service: the object through which the core reaches the sync engine. It owns the
// engine's runtime and the state every account worker shares, keeps the map of running workers
// (one per started account), holds the application's observers, computes the sync status, turns
// lifecycle events into wake-ups and resets, and runs the account operations (add, start, remove,
// sign out, folder sync, write access).
//
// Every operation runs on the caller's thread and never waits for a sync task; store writes block
// the caller only for their own writer job. Releasing the engine stops every worker and then the
// runtime, which destroys every suspended task.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmorant/core/ports.hpp"
#include "velmorant/store/accounts/account_writes.hpp"
#include "velmorant/sync/engine/bodies.hpp"
#include "velmorant/sync/engine/worker.hpp"
#include "velmorant/sync/observers.hpp"

namespace velmorant {

namespace fake {
class Mailbox;
}  // namespace fake

struct EngineShared {
  PoisonMutex observer_lock;
  std::shared_ptr<SyncObserver> sync_observer;
  PoisonMutex workers_lock;
  std::map<std::int64_t, engine::WorkerRef> workers;
  // The mailboxes of the demo accounts this engine added, by account id: an account signed out
  // and in again, or kept after a refused removal, starts again on its mailbox. Removing the
  // account or releasing the engine gives its mailbox up.
  std::map<std::int64_t, std::shared_ptr<fake::Mailbox>> demo_mailboxes;
  std::shared_ptr<Store> store;
  std::shared_ptr<engine::EngineSignals> signals;
  EnginePorts ports;
};

class SyncEngine {
 public:
  SyncEngine() = default;
  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;
  // Stops every worker, unregisters the store's wake callback, shuts the runtime down.
  ~SyncEngine();

  std::shared_ptr<EngineShared> shared;
  std::unique_ptr<engine::Runtime> runtime;
};

// The mail domain of demo account addresses ("demo-{seed}@" it).
inline constexpr std::string_view kDemoMailDomain = "demo.velmorant.invalid";

namespace lib {

// ---- the handle ----

[[nodiscard]] Result<std::unique_ptr<SyncEngine>> new_engine(std::shared_ptr<Store> store, EnginePorts ports);
void set_sync_observer(SyncEngine& engine, std::shared_ptr<SyncObserver> observer);
void set_body_observer(SyncEngine& engine, std::shared_ptr<BodyObserver> observer);
[[nodiscard]] SyncStatus sync_status(SyncEngine& engine);
void sync_now(SyncEngine& engine, AppEvent event);
[[nodiscard]] engine::WorkerRef worker_for(SyncEngine& engine, std::int64_t account_id);
void shutdown(SyncEngine& engine);

// The status of every account and the overall one. Never fails.
[[nodiscard]] SyncStatus collect_status(EngineShared& shared);

// ---- account operations ----

[[nodiscard]] Result<std::int64_t> add_account(SyncEngine& engine, const NewAccount& account);
[[nodiscard]] Result<std::int64_t> add_demo_account(SyncEngine& engine, std::uint64_t seed, std::uint32_t count);
// The account record of a demo mailbox under `address`: kind "fake", display name "Demo", the
// scopes for changing and sending mail, the mailbox's capabilities.
[[nodiscard]] NewAccount demo_account_record(std::string address, const AccountCapabilities& capabilities);
[[nodiscard]] Result<std::int64_t> add_demo_account_with_provider(SyncEngine& engine, const NewAccount& account,
                                                                  std::shared_ptr<Provider> provider);
[[nodiscard]] Status start_all_accounts(SyncEngine& engine);
[[nodiscard]] Status attach_account(SyncEngine& engine, const AccountRecord& account);
[[nodiscard]] Status start_account(SyncEngine& engine, const AccountRecord& account, std::shared_ptr<Provider> provider);
// UnsyncedChanges with the count of queued and in-flight changes unless `discard_pending`.
[[nodiscard]] Status remove_account(SyncEngine& engine, std::int64_t account_id, bool discard_pending);
[[nodiscard]] Status sign_out_account(SyncEngine& engine, std::int64_t account_id);
[[nodiscard]] Status set_folder_sync(SyncEngine& engine, std::int64_t container_id);
// None for a thread that is not stored or whose account has no running worker.
[[nodiscard]] Result<std::optional<bool>> thread_write_access(SyncEngine& engine, std::int64_t thread_id);
[[nodiscard]] bool account_can_write(SyncEngine& engine, std::int64_t account_id);
[[nodiscard]] std::optional<std::string> claims_challenge(SyncEngine& engine, std::int64_t account_id);

// ---- bodies on request ----

// Where the message's body stands in its account's fetcher; none without a stored message or a
// running worker.
[[nodiscard]] std::optional<engine::BodyQueued> body_pending(SyncEngine& engine, std::int64_t message_id);
// Replaces each account's prefetch list with the threads' messages whose bodies are missing.
[[nodiscard]] Status fetch_thread_bodies(SyncEngine& engine, const std::vector<std::int64_t>& thread_ids);
// The message's display page: through its account's fetcher when one runs, else from the store
// (`unavailable` `offline` when nothing is stored).
[[nodiscard]] Result<BodyResult> message_html(SyncEngine& engine, std::int64_t message_id, bool allow_remote_images,
                                              bool hide_quoted);
// Starts downloading an attachment the user asked for on its account's worker; its progress
// reaches the body observer. NotFound for an attachment that is not stored, NotConfigured "sync"
// when its account has no running worker.
[[nodiscard]] Status fetch_attachment(SyncEngine& engine, std::int64_t attachment_id);

}  // namespace lib
}  // namespace velmorant
