#include "velmorant/sync/engine/worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/engine_support.hpp"
#include "support/fake_fixture.hpp"
#include "velmorant/core/ports.hpp"
#include "velmorant/sync/fake_provider.hpp"

namespace velmorant::engine {
namespace {

using namespace std::chrono_literals;
using K = WorkerIssue::Kind;

struct BackoffCase {
  const char* name;
  EngineError error;
  std::uint32_t failures;
  std::optional<WorkerIssue> issue;  // none: unchanged
  Millis delay;
  std::uint32_t failures_after;
};

TEST(WorkerBackoff, TableOfErrors) {
  const std::int64_t now = 1'000'000;
  const BackoffCase cases[] = {
      {"offline first", EngineError::provider(ProviderError::offline()), 0, WorkerIssue::of(K::offline), 5s, 1},
      {"offline fourth", EngineError::provider(ProviderError::offline()), 3, WorkerIssue::of(K::offline), 40s, 4},
      {"offline fifth", EngineError::provider(ProviderError::offline()), 4, WorkerIssue::of(K::offline), 60s, 5},
      {"throttled 30 s", EngineError::provider(ProviderError::throttled(30s)), 2, std::nullopt, 30s, 2},
      {"throttled 31 s", EngineError::provider(ProviderError::throttled(31s)), 2, WorkerIssue::throttled(now + 31'000),
       31s, 2},
      {"not found", EngineError::provider(ProviderError::not_found()), 1, std::nullopt, 10s, 2},
      {"timed out", EngineError::provider(ProviderError::transient("timed out")), 0, std::nullopt, 5s, 1},
      {"cursor expired", EngineError::provider(ProviderError::cursor_expired()), 6, std::nullopt, 60s, 7},
      {"sign-in", EngineError::provider(ProviderError::unauthorized()), 3, WorkerIssue::of(K::sign_in_required), 60s, 3},
      {"access", EngineError::provider(ProviderError::access_missing()), 0, WorkerIssue::of(K::access_missing), 60s, 0},
      {"consent", EngineError::provider(ProviderError::admin_consent_required("https://x")), 0,
       WorkerIssue::admin_consent("https://x"), 60s, 0},
      {"permanent", EngineError::provider(ProviderError::permanent("bad", "no")), 2,
       WorkerIssue::failed(ProviderError::permanent("bad", "no").display_text()), 300s, 2},
      {"blocked", EngineError::provider(ProviderError::blocked("sending mail")), 0,
       WorkerIssue::failed(ProviderError::blocked("sending mail").display_text()), 300s, 0},
      // Said as what they are; retried as before (the unreachable mailbox at the Inbox's poll
      // interval, the refused address after a few walks).
      {"mailbox unreachable", EngineError::provider(ProviderError::mailbox_unreachable("no")), 0,
       WorkerIssue::unavailable(std::string(kMailboxUnreachableText)), 20s, 0},
      {"refused address first", EngineError::provider(ProviderError::refused_again()), 0, std::nullopt, 5s, 1},
      {"refused address third", EngineError::provider(ProviderError::refused_again()), 2,
       WorkerIssue::unavailable(std::string(kRefusedAddressText)), 20s, 3},
      // A token request refused for good (a client secret the identity service no longer takes):
      // its sentence is the state, which the account rests on until the user retries.
      {"sign-in refused", EngineError::provider(ProviderError::sign_in_refused("Correct the secret.")), 1,
       WorkerIssue::unavailable("Correct the secret."), 300s, 1},
      // The identity service gave no usable answer (none, or a 5xx): tried again as any passing
      // failure, and said as what it is.
      {"sign-in service unreachable first", EngineError::provider(ProviderError::sign_in_unreachable("503")), 0,
       WorkerIssue{K::sign_in_unreachable, 0, std::string(kSignInUnreachableText)}, 5s, 1},
      {"sign-in service unreachable fifth", EngineError::provider(ProviderError::sign_in_unreachable("closed")), 4,
       WorkerIssue{K::sign_in_unreachable, 0, std::string(kSignInUnreachableText)}, 60s, 5},
      // The sign-in service asked to wait (429): held as long, said as its request when it is
      // over 30 s.
      {"sign-in service throttled 120 s", EngineError::provider(ProviderError::sign_in_throttled(120s)), 1,
       WorkerIssue::sign_in_throttled(now + 120'000), 120s, 1},
      {"sign-in service throttled 10 s", EngineError::provider(ProviderError::sign_in_throttled(10s)), 1, std::nullopt,
       10s, 1},
      // No token for another reason (the token port's callback failed): tried again, and said as
      // a sync that did not finish, not as a service out of reach.
      {"sign-in failed", EngineError::provider(ProviderError::sign_in_failed("unexpected foreign error: gone")), 0,
       WorkerIssue::failed(ProviderError::sign_in_failed("unexpected foreign error: gone").display_text()), 5s, 1},
      // A sign-in asked for with its reason carries the reason.
      {"sign-in with its reason", EngineError::provider(from_auth_error({AuthError::Kind::InteractionRequired, {}, "Why."})),
       0, WorkerIssue{K::sign_in_required, 0, std::string("Why.")}, 60s, 0},
      {"untrusted certificate", EngineError::provider(ProviderError::untrusted_certificate("CURLE_PEER_FAILED_VERIFICATION")), 1,
       WorkerIssue::unavailable(std::string(kUntrustedCertificateText)), 10s, 2},
      {"store", EngineError::store(CoreError::store("disk full")), 2,
       WorkerIssue::failed(EngineError::store(CoreError::store("disk full")).display_text()), 30s, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = failure_outcome(c.error, c.failures, now);
    EXPECT_EQ(out.change == FailureOutcome::IssueChange::set ? out.issue : std::nullopt, c.issue);
    EXPECT_EQ(out.delay, c.delay);
    EXPECT_EQ(out.failures, c.failures_after);
  }
  // A retry time past the clock's range is held at the largest time.
  const auto late = failure_outcome(EngineError::provider(ProviderError::throttled(31s)), 0,
                                    std::numeric_limits<std::int64_t>::max() - 10);
  ASSERT_TRUE(late.issue);
  EXPECT_EQ(late.issue->retry_at_ms, std::numeric_limits<std::int64_t>::max());
}

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = *Runtime::start();
    signals_ = std::make_shared<EngineSignals>();
    signals_->clock = std::make_shared<fake::testing::FixedClock>(5'000);
    signals_->error_log = log_;
    signals_->runtime = rt_.get();
    mailbox_ = fake::empty_mailbox(signals_->clock);
    AccountRecord account;
    account.id = 7;
    worker_ = new_worker(account, nullptr, std::make_shared<fake::FakeProvider>(mailbox_), WritePermit::Change,
                         std::nullopt, signals_);
  }
  void TearDown() override {
    stop_worker(*worker_);
    rt_->shutdown();
  }

  std::unique_ptr<Runtime> rt_;
  std::shared_ptr<testing::RecordingLog> log_ = std::make_shared<testing::RecordingLog>();
  std::shared_ptr<EngineSignals> signals_;
  std::shared_ptr<fake::Mailbox> mailbox_;
  WorkerRef worker_;
};

TEST_F(WorkerTest, EveryFailureSendsOneReportAndSuccessClearsOnlyTransientIssues) {
  (void)note_failure(*worker_, ErrorArea::sync, EngineError::provider(ProviderError::offline()));
  EXPECT_EQ(current_issue(*worker_), WorkerIssue::of(K::offline));
  note_success(*worker_);
  EXPECT_EQ(current_issue(*worker_), std::nullopt);

  (void)note_failure(*worker_, ErrorArea::sync, EngineError::provider(ProviderError::unauthorized()));
  (void)note_failure(*worker_, ErrorArea::backfill, EngineError::provider(ProviderError::not_found()));
  EXPECT_EQ(current_issue(*worker_), WorkerIssue::of(K::sign_in_required));  // NotFound keeps it
  note_success(*worker_);
  EXPECT_EQ(current_issue(*worker_), WorkerIssue::of(K::sign_in_required));
  reset_worker(*worker_);
  EXPECT_EQ(current_issue(*worker_), std::nullopt);

  const auto reports = log_->reports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].code, "offline");
  EXPECT_EQ(reports[1].area, ErrorArea::sync);
  EXPECT_EQ(reports[2].area, ErrorArea::backfill);
  EXPECT_EQ(reports[2].account, 7);
}

// A walk that ends on a refused link counts apart from the other tasks' failures, so the
// successes of the rest of the account (an Inbox check between two walks) neither end the count
// nor the state it leads to: that stays until the user retries, and the count starts over then.
TEST_F(WorkerTest, RefusedWalksCountApartAndTheirStateStaysUntilTheUserRetries) {
  const auto refused = EngineError::provider(ProviderError::refused_again());
  const auto unavailable = WorkerIssue::unavailable(std::string(kRefusedAddressText));
  for (std::uint32_t i = 1; i < kRefusedAddressFailures; ++i) {
    (void)note_failure(*worker_, ErrorArea::backfill, refused);
    note_success(*worker_);
    (void)note_failure(*worker_, ErrorArea::sync, EngineError::provider(ProviderError::offline()));
    note_success(*worker_);
  }
  EXPECT_EQ(current_issue(*worker_), std::nullopt);
  (void)note_failure(*worker_, ErrorArea::backfill, refused);
  EXPECT_EQ(current_issue(*worker_), unavailable);
  note_success(*worker_);
  EXPECT_EQ(current_issue(*worker_), unavailable);

  reset_worker(*worker_);
  EXPECT_EQ(current_issue(*worker_), std::nullopt);
  (void)note_failure(*worker_, ErrorArea::backfill, refused);
  EXPECT_EQ(current_issue(*worker_), std::nullopt);
}

// Asked to try again while the account had an issue, the worker says it is trying until an
// attempt says how it went: a success, or the issue again (it read as synced meanwhile).
TEST_F(WorkerTest, TryingAgainAfterAnIssueIsTryingUntilAnAttemptAnswers) {
  const auto refused = EngineError::provider(ProviderError::sign_in_refused("Correct the secret."));
  (void)note_failure(*worker_, ErrorArea::sync, refused);
  const auto retrying = [&] {
    PoisonGuard hold(worker_->status_lock);
    return worker_->status.retrying;
  };
  EXPECT_FALSE(retrying());
  reset_worker(*worker_);
  EXPECT_EQ(current_issue(*worker_), std::nullopt);
  EXPECT_TRUE(retrying());
  (void)note_failure(*worker_, ErrorArea::sync, refused);
  EXPECT_EQ(current_issue(*worker_), WorkerIssue::unavailable("Correct the secret."));
  EXPECT_FALSE(retrying());
  reset_worker(*worker_);
  EXPECT_TRUE(retrying());
  note_success(*worker_);
  EXPECT_FALSE(retrying());
  // Without an issue there is nothing to try again: a refresh says nothing new.
  reset_worker(*worker_);
  EXPECT_FALSE(retrying());
}

// The sign-in service that can't be reached is said while the desktop's network is up, and ends
// with the first success; while the desktop says it is down the account stays offline.
TEST_F(WorkerTest, ASignInServiceOutOfReachIsSaidOnlyWhileTheNetworkIsUp) {
  const auto unreachable = EngineError::provider(ProviderError::sign_in_unreachable("closed"));
  (void)note_failure(*worker_, ErrorArea::sync, unreachable);
  EXPECT_EQ(current_issue(*worker_), (WorkerIssue{K::sign_in_unreachable, 0, std::string(kSignInUnreachableText)}));
  note_success(*worker_);
  EXPECT_EQ(current_issue(*worker_), std::nullopt);
  set_status(*worker_, WorkerIssue::of(K::offline));
  (void)note_failure(*worker_, ErrorArea::sync, unreachable);
  EXPECT_EQ(current_issue(*worker_), WorkerIssue::of(K::offline));
}

TEST_F(WorkerTest, SettingTheSameIssueWakesTheStatusTaskOnce) {
  set_status(*worker_, WorkerIssue::of(K::offline));
  EXPECT_TRUE(signals_->status_wake.has_stored());
  EXPECT_TRUE(testing::run_on<bool>(*rt_, [&] { return wait_or_wake(signals_->status_wake, 0ns); }));
  set_status(*worker_, WorkerIssue::of(K::offline));
  EXPECT_FALSE(signals_->status_wake.has_stored());
}

TEST_F(WorkerTest, WaitReturnsOnStoredWakeOrOnTimeLimit) {
  Notifier n;
  EXPECT_FALSE(testing::run_on<bool>(*rt_, [&] { return wait_or_wake(n, 1ms); }));
  n.notify();
  n.notify();  // still one stored wake-up
  EXPECT_TRUE(testing::run_on<bool>(*rt_, [&] { return wait_or_wake(n, 1h); }));
  EXPECT_FALSE(testing::run_on<bool>(*rt_, [&] { return wait_or_wake(n, 1ms); }));
}

TEST_F(WorkerTest, StopEndsSleepingAndParkedTasksWithoutWaitingOutTheirSleeps) {
  std::atomic<int> passes{0};
  std::atomic<int> ended{0};
  auto frame_of = [&](Notifier& n, std::vector<K> parks) {
    TaskFrame f;
    f.notifier = &n;
    f.parks_on = std::move(parks);
    f.parked_wait = Millis(3'600'000);
    return f;
  };
  std::function<Awaitable<PassResult>(WorkerRef)> pass = [&](WorkerRef) -> Awaitable<PassResult> {
    ++passes;

    co_return PassOutcome{Millis(3'600'000), false};  // no work: the offline issue stays
  };
  struct Ended {
    std::atomic<int>& n;
    ~Ended() { ++n; }
  };
  auto spawn = [&](TaskFrame f) {
    rt_->spawn([&, f, w = worker_]() -> Awaitable<void> {
      Ended e{ended};
      co_await run_task_frame(w, f, pass);
    });
  };
  set_status(*worker_, WorkerIssue::of(K::offline));
  spawn(frame_of(worker_->wake_loop, {K::sign_in_required}));  // runs passes while offline
  spawn(frame_of(worker_->wake_replay, {K::offline}));         // parks while offline
  for (int i = 0; i < 500 && passes.load() < 1; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(passes.load(), 1);
  stop_worker(*worker_);
  for (int i = 0; i < 5000 && ended.load() < 2; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(ended.load(), 2);
  EXPECT_EQ(passes.load(), 1);
}

TEST_F(WorkerTest, AThrottledAnswerHoldsEveryRequestOfTheAccount) {
  (void)note_failure(*worker_, ErrorArea::body, EngineError::provider(ProviderError::throttled(1h)));
  EXPECT_EQ(current_issue(*worker_), WorkerIssue::throttled(5'000 + 3'600'000));
  std::atomic<bool> answered{false};
  rt_->spawn([&, w = worker_]() -> Awaitable<void> {
    (void)co_await w->provider->folders(std::nullopt, 3);
    answered = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(answered.load());
  EXPECT_TRUE(mailbox_->operation_log().empty());
  stop_worker(*worker_);  // a stopped worker's waits end
  for (int i = 0; i < 5000 && !answered.load(); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(answered.load());
}

}  // namespace
}  // namespace velmorant::engine
