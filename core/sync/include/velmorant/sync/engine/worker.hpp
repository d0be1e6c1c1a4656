// The account worker: everything one account's sync shares between its tasks, and the frame those
// tasks run in.
//
// One `AccountWorker` per running account, held by the engine's map and by each of its tasks.
// `spawn_worker_tasks` starts seven long-lived tasks on the runtime, in this order:
//
//   1 account loop        engine::account_task          wake_loop      ErrorArea::sync
//   2 header backfill     engine::header_backfill_task  wake_backfill  ErrorArea::backfill
//   3 body fetcher        engine::body_fetcher          wake_bodies    ErrorArea::body
//   4 contact backfill    engine::contact_backfill      -              -
//   5 preview backfill    engine::preview_backfill      -              -
//   6 change replay       engine::replay_task           wake_replay    ErrorArea::outbox  (write access only)
//   7 draft worker        engine::draft_worker          wake_drafts    ErrorArea::draft   (write access only)
//
// Each task is one function `Awaitable<void>(std::shared_ptr<AccountWorker>)` declared in
// `engine/tasks.hpp` and defined in its own file under src/engine/. A task that waits between
// passes builds a `TaskFrame` (its notifier, area, what parks it) and hands its pass to
// `run_task_frame`, which does the stop check, parking, the per-account throttle wait, success
// and failure bookkeeping and the waits; the pass only does its work and says how long to wait.
//
// Errors: a failed step goes through `note_failure`, which sends exactly one `ErrorReport`,
// sets the worker's issue and gives the back-off. After `Throttled(d)` the whole account waits:
// no task of the worker sends a request before d has passed (the provider the tasks see is
// wrapped so that every request waits for the account's throttle first).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "velmorant/core/ports.hpp"
#include "velmorant/core/provider.hpp"
#include "velmorant/sanitize/sanitizer.hpp"
#include "velmorant/store/accounts/account_reads.hpp"
#include "velmorant/store/foundation/poison.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/sync/engine/body_queue.hpp"
#include "velmorant/sync/engine/runtime.hpp"
#include "velmorant/sync/observers.hpp"

namespace velmorant::engine {

using SteadyClock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// What is wrong with an account's sync; none is healthy. The first three after `throttled` are
// the blocking issues: they need the user. `unavailable` is a failure whose cause is said to the
// user in a sentence (the mailbox the service cannot reach, an address it answered with that is
// not followed, a certificate not verified): every task that asks the service rests until the
// user retries (the body fetcher too: a body not stored yet waits for the retry), and no task's
// success ends it. `sign_in_unreachable`: the identity service gave no usable answer to a token
// request while the desktop's network is up (none at all, or a 5xx); the tasks go on trying as
// after any passing failure, and the first success ends it.
struct WorkerIssue {
  enum class Kind : std::uint8_t {
    offline,
    throttled,
    sign_in_required,
    access_missing,
    admin_consent,
    failed,
    unavailable,
    sign_in_unreachable,
  };
  Kind kind = Kind::offline;
  std::int64_t retry_at_ms = 0;      // throttled
  // admin_consent: the link; failed: the message; unavailable: the sentence; sign_in_required:
  // why, when the token port said more than that the user must sign in; throttled:
  // `kAskedBySignIn` when the sign-in service asked to wait, not the mail service
  std::optional<std::string> text;

  static constexpr std::string_view kAskedBySignIn = "sign-in";

  static WorkerIssue of(Kind kind) { return {kind, 0, {}}; }
  static WorkerIssue throttled(std::int64_t retry_at) { return {Kind::throttled, retry_at, {}}; }
  static WorkerIssue sign_in_throttled(std::int64_t retry_at) {
    return {Kind::throttled, retry_at, std::string(kAskedBySignIn)};
  }
  static WorkerIssue failed(std::string message) { return {Kind::failed, 0, std::move(message)}; }
  static WorkerIssue unavailable(std::string sentence) { return {Kind::unavailable, 0, std::move(sentence)}; }
  static WorkerIssue admin_consent(std::optional<std::string> link) { return {Kind::admin_consent, 0, std::move(link)}; }
  [[nodiscard]] bool blocking() const {
    return kind == Kind::sign_in_required || kind == Kind::access_missing || kind == Kind::admin_consent;
  }
  friend bool operator==(const WorkerIssue&, const WorkerIssue&) = default;
};

struct WorkerStatus {
  std::optional<WorkerIssue> issue;
  std::optional<CatchUp> catch_up;
  SyncProgress progress;
  // Failures in a row of any task; a success of any task ends the row.
  std::uint32_t failures = 0;
  // Walks that ended on a link the service answered with and that was refused, since the worker
  // started or the user last retried: counted apart, since the account's other tasks go on
  // succeeding meanwhile.
  std::uint32_t refused_walks = 0;
  bool first_sync_done = false;
  // The user asked to try again (`reset_worker`) while the account had an issue: until a task
  // succeeds or meets an issue, the account says it is trying, not what it said before the issue.
  bool retrying = false;
};

// How many writer jobs of a walk's pages are queued unconfirmed by default. With 1, each job is
// queued only once the one before it has committed, so the writer idles while the walk's task is
// resumed, reads the reply and builds the next job; with 2 the next job already waits in the queue
// when one commits. Queuing deeper once let the write-ahead log grow without end (a writer that
// never pauses leaves the passive checkpoints behind); the store now bounds the log itself
// (wal_owner::kLogBoundFrames), so keeping the writer busy costs no longer log.
inline constexpr std::uint32_t kChunksAhead = 2;
// Items of an account's first page job on the background lane (`AccountWorker::apply_budget`).
inline constexpr std::uint32_t kFirstApplyBudget = 32;

// The state every worker shares with the engine.
struct EngineSignals {
  std::shared_ptr<WallClock> clock;
  std::shared_ptr<ErrorLog> error_log;
  // Not owned: the engine's runtime outlives every task and worker that uses it.
  Runtime* runtime = nullptr;

  PoisonMutex relaxed_lock;
  bool relaxed = false;
  Notifier status_wake;
  PoisonMutex changed_lock;
  std::set<std::int64_t> accounts_changed;
  std::set<std::int64_t> labels_changed;
  PoisonMutex body_observer_lock;
  std::shared_ptr<BodyObserver> body_observer;
  // While set, the catch-up backfill of every account rests: for measuring the first sync alone
  // and for tests of the other tasks.
  std::atomic<bool> catch_up_held{false};
  // How many writer jobs of a walk's pages may be queued unconfirmed (at least 1; kChunksAhead).
  std::atomic<std::uint32_t> chunks_ahead{kChunksAhead};

  [[nodiscard]] bool is_relaxed();
  void mark_account_changed(std::int64_t account_id);
  void mark_labels_changed(std::int64_t account_id);
  [[nodiscard]] std::shared_ptr<BodyObserver> current_body_observer();
};

// What the provider said about its size: not asked yet, asked but unknown, or a count.
struct ProviderSize {
  bool asked = false;
  std::optional<std::uint64_t> count;
};

// The account's throttle: no request before `until_ns` (steady clock). Shared by the worker and
// the wrapper around its provider; stopping the worker ends every wait on it.
struct ThrottleGate {
  std::atomic<std::int64_t> until_ns{0};
  std::atomic<bool> stopped{false};
  Notifier wake;

  void hold_for(std::chrono::nanoseconds delay);
  [[nodiscard]] Awaitable<void> wait();
};

// The provider wrapped so that every asynchronous request first waits out the gate.
[[nodiscard]] std::shared_ptr<Provider> throttled_provider(std::shared_ptr<Provider> inner,
                                                           std::shared_ptr<ThrottleGate> gate);

struct AccountWorker {
  std::int64_t account_id = 0;
  std::vector<std::string> granted_scopes;
  std::shared_ptr<Store> store;
  // The provider as the tasks use it: every request first waits out the account's throttle.
  std::shared_ptr<Provider> provider;
  std::shared_ptr<EngineSignals> signals;

  // Open while the worker runs; an attachment download stores bytes only while holding this lock
  // with the gate open.
  std::shared_ptr<PoisonMutex> write_gate_lock = std::make_shared<PoisonMutex>();
  bool write_gate = true;  // under write_gate_lock

  Notifier wake_loop;
  Notifier wake_backfill;
  Notifier wake_bodies;
  Notifier wake_replay;
  Notifier wake_drafts;
  Notifier wake_blocked;

  PoisonMutex status_lock;
  WorkerStatus status;

  PoisonMutex fetch_lock;
  BodyFetchQueue fetch_queue;
  PoisonMutex remote_bodies_lock;
  std::vector<std::pair<std::int64_t, html::SanitizedBody>> remote_bodies;  // newest first, at most 20

  PoisonMutex refresh_lock;
  std::map<std::string, SteadyClock::time_point> last_refresh;
  std::optional<SteadyClock::time_point> refresh_at;

  // Items per page job: one budget while the writer has nothing else to do, one while interactive
  // writes come in (see `next_apply_budget`).
  std::atomic<std::uint32_t> apply_budget{kFirstApplyBudget};
  std::atomic<std::uint32_t> interactive_apply_budget{8};
  // Set when a page job left its share of the full-text index's merging for later (a first sync's
  // listings, `PagePipeline::queue`); the catch-up merges the index to the end once the listings
  // are done and clears it. Set at the start too: a store left in the middle of a sync, or closed
  // before its merging was done, is merged once the listings are done again.
  std::atomic<bool> index_merge_due{true};
  // Set when a page job stored mail, whose addresses may have added contacts: the catch-up merges
  // the contacts' indexes into one segment each after the full-text index (contact_index_merge.hpp)
  // and clears it. Set at the start too, for a store closed before that merging was done.
  std::atomic<bool> contact_merge_due{true};

  PoisonMutex missing_lock;
  std::set<std::int64_t> missing_on_provider;
  std::set<std::int64_t> failed_attachments;
  ProviderSize provider_size;  // under missing_lock

  // Outbox entries this worker marked in flight and has not settled (a store error came between):
  // the next pass of their task puts them back in the queue.
  PoisonMutex unsettled_lock;
  std::set<std::int64_t> unsettled;

  // Taken through `hold_catalogue`: the account loop lists and stores the catalogue, or the
  // replay asks and settles one label change, never both at once.
  std::atomic<bool> catalogue_held{false};
  Notifier catalogue_released;

  std::optional<WritePermit> can_write;
  std::optional<WritePermit> can_send;
  std::atomic<bool> stop{false};

  // The account's throttle, shared with the provider wrapper.
  std::shared_ptr<ThrottleGate> throttle;
  // The provider as given, without the throttle wrapper.
  std::shared_ptr<Provider> raw_provider;
};

using WorkerRef = std::shared_ptr<AccountWorker>;

// Builds a worker (nothing started). `provider` is wrapped with the account's throttle wait.
[[nodiscard]] WorkerRef new_worker(const AccountRecord& account, std::shared_ptr<Store> store,
                                   std::shared_ptr<Provider> provider, std::optional<WritePermit> can_write,
                                   std::optional<WritePermit> can_send, std::shared_ptr<EngineSignals> signals);
// Starts the seven tasks, detached, on the signals' runtime.
void spawn_worker_tasks(const WorkerRef& worker);
void stop_worker(AccountWorker& worker);
void wake_worker(AccountWorker& worker);
void reset_worker(AccountWorker& worker);
[[nodiscard]] bool stop_requested(const AccountWorker& worker);
void set_status(AccountWorker& worker, std::optional<WorkerIssue> issue);
[[nodiscard]] std::optional<WorkerIssue> current_issue(AccountWorker& worker);
void note_success(AccountWorker& worker);
// Reports, sets the issue, gives the back-off delay.
[[nodiscard]] Millis note_failure(AccountWorker& worker, ErrorArea area, const EngineError& error);
void report_error(AccountWorker& worker, ErrorArea area, const EngineError& error);

// The issue, the delay and the new failure count of an error, given the failure count and the
// time now (Unix ms); a pure function of the back-off table.
struct FailureOutcome {
  enum class IssueChange : std::uint8_t { keep, set };
  IssueChange change = IssueChange::keep;
  std::optional<WorkerIssue> issue;
  Millis delay{0};
  std::uint32_t failures = 0;
};
// The sentences of the `unavailable` issues.
inline constexpr std::string_view kMailboxUnreachableText =
    "This mailbox can't be reached through Microsoft Graph: it may be on an on-premises Exchange server or have no "
    "Exchange Online licence";
inline constexpr std::string_view kRefusedAddressText =
    "The server answered with an address outside it, which Velmorant won't follow";
inline constexpr std::string_view kUntrustedCertificateText = "The server's certificate couldn't be verified";
inline constexpr std::string_view kSignInUnreachableText =
    "The sign-in service can't be reached. Velmorant keeps trying; mail already here still works";
// How many walks end on a refused address (`WorkerStatus::refused_walks`) before the account says so.
inline constexpr std::uint32_t kRefusedAddressFailures = 3;
// The wait after the mailbox could not be reached: the Inbox's poll interval.
inline constexpr Millis kUnreachableWait{20'000};
// The wait of the task that met a refusal of the identity service that retrying cannot mend (its
// remedy is in the provider's console, or in sign-in.conf and a restart). The account then rests
// on its `unavailable` issue, so nothing is tried again until the user asks (Refresh, or a click
// on the status bar).
inline constexpr Millis kSignInRefusedWait{300'000};
[[nodiscard]] FailureOutcome failure_outcome(const EngineError& error, std::uint32_t failures, std::int64_t now_ms);
// 5 s × 2^f for f < 4, else 60 s.
[[nodiscard]] Millis growing_delay(std::uint32_t failures);
// Whether the error ends a walk on a link the service answered with and that was refused
// (`ProviderError::refused_again`); its count is `WorkerStatus::refused_walks`.
[[nodiscard]] bool refused_walk(const EngineError& error);

// The account's label catalogue held by one task until the hold goes. A listing read while a
// label change was on its way and stored after that change settled would undo the change in the
// store: bring back a label just deleted, give back a name or colour just changed. So a listing
// is read and stored whole while no label change is asked or settled, and the other way round.
class CatalogueHold {
 public:
  explicit CatalogueHold(WorkerRef worker) : worker_(std::move(worker)) {}
  CatalogueHold(CatalogueHold&& other) noexcept : worker_(std::move(other.worker_)) {}
  CatalogueHold& operator=(CatalogueHold&&) = delete;
  ~CatalogueHold();

 private:
  WorkerRef worker_;
};

// Waits until the catalogue is free and holds it; none once the worker stops.
[[nodiscard]] Awaitable<std::optional<CatalogueHold>> hold_catalogue(WorkerRef worker);

// ---- the frame of a waiting task ----

// What one pass asks for: how long to wait, and whether it did work (then `note_success` runs for
// the tasks that clear issues only after work).
struct PassOutcome {
  Millis wait{0};
  bool did_work = true;
};
using PassResult = std::expected<PassOutcome, EngineError>;

struct TaskFrame {
  Notifier* notifier = nullptr;  // the task's own
  ErrorArea area = ErrorArea::sync;
  std::vector<WorkerIssue::Kind> parks_on;
  Notifier* parked_notifier = nullptr;  // what a parked task waits on (default: its own)
  Millis parked_wait{60'000};
  // Extra parking (the header backfill parks until the first sync is done).
  std::function<bool(AccountWorker&)> parks_also;
  // `note_success` after every successful pass, or only after one that did work.
  bool success_always = false;
  // After a successful pass: also wake the status task (the account loop does).
  bool wake_status_after_pass = false;
  // The longest wait after a failure (the body fetcher waits at most 5 s).
  std::optional<Millis> max_failure_wait;
};

// Runs passes until the worker stops.
[[nodiscard]] Awaitable<void> run_task_frame(WorkerRef worker, TaskFrame frame,
                                             std::function<Awaitable<PassResult>(WorkerRef)> pass);

// The workers of a map, in account-id order.
[[nodiscard]] std::vector<WorkerRef> collect_workers(PoisonMutex& lock, const std::map<std::int64_t, WorkerRef>& map);

}  // namespace velmorant::engine
