#include "velmorant/sync/engine/drafts.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/engine_fixture.hpp"
#include "velmorant/store/drafts/draft_edit.hpp"
#include "velmorant/store/drafts/draft_open.hpp"
#include "velmorant/store/drafts/draft_send.hpp"
#include "velmorant/store/reads/pooled_reads.hpp"
#include "velmorant/sync/engine/store_jobs.hpp"

namespace velmorant::engine::testing {
namespace {

TEST(SendConfirmation, WhatTheProvidersAnswerLeadsTo) {
  const std::optional<std::string> saved = "v1";
  const struct {
    const char* name;
    SendState answer;
    std::int64_t since_send;
    SendConfirm expected;
  } cases[] = {
      {"sent at once", SendState::sent("m1"), 0, SendConfirm::finish},
      {"sent late", SendState::sent("m1"), kSendSettleMs + 60'000, SendConfirm::finish},
      {"a draft the service never sends late", SendState::not_sent("v1"), 30'001, SendConfirm::send_again},
      {"a draft that may still go out", SendState::not_sent("v1", 300'000), 30'001, SendConfirm::defer},
      {"a draft unchanged for its quiet time", SendState::not_sent("v1", 300'000), 300'000, SendConfirm::send_again},
      {"a draft changed since its save", SendState::not_sent("v2"), 30'001, SendConfirm::defer},
      {"a draft changed, past the bound", SendState::not_sent("v2"), kSendSettleMs, SendConfirm::give_up},
      {"a quiet time past the bound", SendState::not_sent("v1", kSendSettleMs * 2), kSendSettleMs, SendConfirm::give_up},
      {"unknown early", SendState::unknown(), 30'001, SendConfirm::defer},
      {"unknown just inside the bound", SendState::unknown(), kSendSettleMs - 1, SendConfirm::defer},
      {"unknown at the bound", SendState::unknown(), kSendSettleMs, SendConfirm::give_up},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(confirm_send(c.answer, c.since_send, saved), c.expected);
  }
  // A provider that versions nothing: the draft counts as unchanged.
  EXPECT_EQ(confirm_send(SendState::not_sent(), 30'001, std::nullopt), SendConfirm::send_again);
  // A bound of the provider's own (a test's service): given up when it passes, before the quiet
  // time after which the draft would be sent again.
  EXPECT_EQ(confirm_send(SendState::unknown(), 19'999, saved, 20'000), SendConfirm::defer);
  EXPECT_EQ(confirm_send(SendState::unknown(), 20'000, saved, 20'000), SendConfirm::give_up);
  EXPECT_EQ(confirm_send(SendState::not_sent("v1", 300'000), 30'001, saved, 20'000), SendConfirm::give_up);
  EXPECT_EQ(confirm_send(SendState::sent("m1"), 30'001, saved, 20'000), SendConfirm::finish);
}

Awaitable<void> send_once(WorkerRef worker, DueDraftWork entry) { (void)co_await send_draft(std::move(worker), std::move(entry)); }

class DraftWorkerTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    demo_ = start_demo(7, 40);
    wait_first_sync(demo_.account);
  }

  // A new draft to alice with `subject`; its save is queued.
  std::int64_t write_draft(const std::string& subject) {
    std::int64_t id = 0;
    auto done = call_store_job(*store_, false, [&](WriteTx& tx) -> Status {
      auto opened = drafts::open_draft(tx, ComposeSpec::new_message(demo_.account));
      if (!opened) return std::unexpected(opened.error());
      id = *opened;
      return drafts::save_edit(tx, id, edit(subject));
    });
    EXPECT_TRUE(done) << (done ? "" : done.error().message);
    return id;
  }
  static ComposeEdit edit(const std::string& subject) {
    ComposeEdit e;
    e.to = {Address{std::nullopt, "alice@example.org"}};
    e.subject = subject;
    return e;
  }
  Status in_store(const std::function<Status(WriteTx&)>& body) { return call_store_job(*store_, false, body); }

  // Moves the clock past `ms` and wakes the draft worker.
  void advance(std::int64_t ms) {
    now_ += ms;
    clock_->set(now_);
    worker(demo_.account)->wake_drafts.notify();
  }
  // No draft entry waiting or in flight; a finished send leaves its entry acknowledged and a
  // failure leaves it failed.
  bool no_entries() {
    return count("SELECT count(*) FROM pending_mutation WHERE kind LIKE 'draft%' AND state IN ('queued', 'inflight')") == 0;
  }
  std::int64_t entries(const std::string& state) {
    return count(fmt::format("SELECT count(*) FROM pending_mutation WHERE kind LIKE 'draft%' AND state = '{}'", state));
  }
  std::string draft_column(std::int64_t id, const std::string& column) {
    auto t = texts(fmt::format("SELECT coalesce({}, '') FROM draft WHERE id = {}", column, id));
    return t.empty() ? std::string("<gone>") : t.front();
  }
  std::size_t provider_drafts() {
    auto locked = demo_.mailbox->lock();
    return locked.state.drafts.size();
  }
  std::size_t reports(const std::string& code) {
    std::size_t n = 0;
    for (const auto& r : log_->reports()) n += r.code == code ? 1 : 0;
    return n;
  }
  // A saved draft queued for sending; the send is due once the clock passes the hold.
  std::int64_t saved_and_queued(const std::string& subject) {
    const auto id = write_draft(subject);
    advance(kDraftSaveDelayMs + 1);
    EXPECT_TRUE(eventually([&] { return no_entries(); }));
    auto queued = in_store([&](WriteTx& tx) -> Status {
      auto token = drafts::queue_send(tx, id, edit(subject), false, 10'000);
      if (!token) return std::unexpected(token.error());
      return {};
    });
    EXPECT_TRUE(queued) << (queued ? "" : queued.error().message);
    // queue_send makes a save due at once; it finishes before the send, which waits for the hold.
    advance(1);
    EXPECT_TRUE(eventually([&] {
      return count("SELECT count(*) FROM pending_mutation WHERE kind = 'draft_save' AND state IN ('queued', 'inflight')") == 0;
    }));
    return id;
  }

  // A sent copy of the draft's message as the sync stores it: in the account's Sent folder, with
  // the Message-ID `rfc_id` and the remote id "copy-1".
  static std::string sent_copy_sql(std::int64_t draft_id, const std::string& rfc_id) {
    return fmt::format(
        "INSERT INTO message(account_id, thread_id, remote_id, rfc_message_id, date, is_read, flag_state, is_draft)"
        " SELECT account_id, thread_id, 'copy-1', '{1}', date, 1, 0, 0 FROM message"
        " WHERE id = (SELECT message_id FROM draft WHERE id = {0});"
        " INSERT INTO message_container(message_id, container_id) SELECT m.id, c.id FROM message m"
        " JOIN container c ON c.account_id = m.account_id AND c.role = 'sent' WHERE m.remote_id = 'copy-1'",
        draft_id, rfc_id);
  }

  Demo demo_;
  std::int64_t now_ = kNow;
};

TEST_F(DraftWorkerTest, SavedResavedSentAndDiscardedAtTheProvider) {
  const auto id = write_draft("Plans");
  advance(kDraftSaveDelayMs + 1);
  ASSERT_TRUE(eventually([&] { return no_entries(); }));
  ASSERT_EQ(provider_drafts(), 1u);
  const auto remote = draft_column(id, "(SELECT remote_id FROM message WHERE id = draft.message_id)");
  EXPECT_FALSE(remote.starts_with("local:"));

  // An edit replaces the provider's copy; the draft's message keeps one row even after a refresh.
  ASSERT_TRUE(in_store([&](WriteTx& tx) { return drafts::save_edit(tx, id, edit("Plans, again")); }));
  advance(kDraftSaveDelayMs + 1);
  ASSERT_TRUE(eventually([&] { return no_entries(); }));
  EXPECT_EQ(provider_drafts(), 1u);
  {
    auto locked = demo_.mailbox->lock();
    EXPECT_EQ(locked.state.drafts.begin()->second.draft.subject, "Plans, again");
  }
  worker(demo_.account)->wake_loop.notify();
  EXPECT_FALSE(eventually([&] { return count(fmt::format("SELECT count(*) FROM message WHERE remote_id = '{}'", remote)) != 1; },
                          std::chrono::milliseconds(300)));

  // Sent after the hold: the provider holds it in Sent, the draft row is gone.
  ASSERT_TRUE(in_store([&](WriteTx& tx) -> Status {
    auto token = drafts::queue_send(tx, id, edit("Plans, again"), false, 10'000);
    if (!token) return std::unexpected(token.error());
    return {};
  }));
  advance(10'001);
  ASSERT_TRUE(eventually([&] { return no_entries() && draft_column(id, "state") == "<gone>"; }));
  {
    auto locked = demo_.mailbox->lock();
    EXPECT_EQ(locked.state.sent_log.size(), 1u);
    const auto* m = locked.state.find(remote);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->header.containers, std::vector<std::string>{"sentitems"});
  }
  // The refresh is asked for just after the send's commit, which the test can see first.
  EXPECT_TRUE(eventually([&] {
    auto w = worker(demo_.account);
    PoisonGuard hold(w->refresh_lock);
    return w->refresh_at.has_value();
  }, std::chrono::seconds(2)));

  // A discarded draft leaves the provider and then the store.
  const auto other = write_draft("Scrap");
  advance(kDraftSaveDelayMs + 1);
  ASSERT_TRUE(eventually([&] { return no_entries(); }));
  ASSERT_EQ(provider_drafts(), 1u);
  ASSERT_TRUE(in_store([&](WriteTx& tx) -> Status {
    auto token = drafts::discard_draft(tx, other);
    if (!token) return std::unexpected(token.error());
    return {};
  }));
  advance(drafts::kDiscardDelayMs + 1);
  ASSERT_TRUE(eventually([&] { return no_entries() && draft_column(other, "state") == "<gone>"; }));
  EXPECT_EQ(provider_drafts(), 0u);
  EXPECT_TRUE(log_->reports().empty());
}

TEST_F(DraftWorkerTest, AnUnansweredSendIsConfirmedBeforeAnythingIsSentAgain) {
  const auto id = saved_and_queued("Confirm me");
  demo_.mailbox->script_error("send_draft", ProviderError::transient("timed out"));
  advance(10'001);
  ASSERT_TRUE(eventually([&] { return entries("queued") == 1 && reports("transient") + log_->reports().size() >= 1; }));
  EXPECT_EQ(draft_column(id, "state"), "sending");
  EXPECT_EQ(count("SELECT attempts FROM pending_mutation WHERE kind = 'draft_send'"), 1);
  EXPECT_GE(count("SELECT next_attempt_at FROM pending_mutation WHERE kind = 'draft_send'"), now_ + 30'000);
  EXPECT_EQ(log_->reports().size(), 1u);

  // Not due before 30 s.
  advance(29'000);
  EXPECT_FALSE(eventually([&] { return demo_.provider->calls_of("send_state") > 0; }, std::chrono::milliseconds(300)));

  // The provider did get it: finished without a second send.
  demo_.mailbox->override_send_state(SendState::sent(texts(fmt::format(
      "SELECT remote_id FROM message WHERE id = (SELECT message_id FROM draft WHERE id = {})", id)).front()));
  advance(2'000);
  ASSERT_TRUE(eventually([&] { return no_entries() && draft_column(id, "state") == "<gone>"; }));
  EXPECT_EQ(demo_.provider->calls_of("send_state"), 1u);
  EXPECT_EQ(demo_.provider->calls_of("send_draft"), 1u);
}

TEST_F(DraftWorkerTest, SendConfirmationAnswers) {
  struct Case {
    const char* name;
    std::int64_t wait;  // from the failed send to the confirmation
    SendState answer;
    std::size_t sends;        // send_draft calls in all
    std::string draft_state;  // "<gone>" once sent
    std::string entry_state;  // "" when the entry is gone
  };
  const Case cases[] = {
      {"unknown early defers", 30'001, SendState::unknown(), 1, "sending", "queued"},
      {"a draft that may still go out waits", 30'001, SendState::not_sent(std::nullopt, 300'000), 1, "sending", "queued"},
      {"unknown past the bound gives up", kSendSettleMs + 1, SendState::unknown(), 1, "failed", "failed"},
      {"not sent sends again", 30'001, SendState::not_sent(), 2, "<gone>", ""},
      {"a draft unchanged for its quiet time sends again", 300'001, SendState::not_sent(std::nullopt, 300'000), 2,
       "<gone>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = demo_.provider->calls_of("send_draft");
    const auto reports_before = log_->reports().size();
    const auto id = saved_and_queued(c.name);
    demo_.mailbox->script_error("send_draft", ProviderError::transient("timed out"));
    advance(10'001);
    ASSERT_TRUE(eventually([&] { return entries("queued") == 1 && log_->reports().size() == reports_before + 1; }));
    demo_.mailbox->override_send_state(c.answer);
    advance(c.wait);
    if (c.entry_state == "queued") {
      ASSERT_TRUE(eventually([&] {
        return count("SELECT count(*) FROM pending_mutation WHERE kind = 'draft_send' AND last_error = 'send state unknown'") == 1;
      }));
      EXPECT_EQ(count("SELECT attempts FROM pending_mutation WHERE kind = 'draft_send'"), 2);
      EXPECT_GE(count("SELECT next_attempt_at FROM pending_mutation WHERE kind = 'draft_send'"), now_ + 30'000);
      EXPECT_EQ(draft_column(id, "state"), c.draft_state);
      // Clear the way for the next case.
      ASSERT_TRUE(in_store([&](WriteTx& tx) { return tx.conn.execute("DELETE FROM pending_mutation WHERE kind = 'draft_send'"); }));
    } else if (c.entry_state == "failed") {
      // The failure is reported once the give-up is stored (a copy stored meanwhile would have
      // settled it as sent).
      ASSERT_TRUE(eventually([&] {
        return draft_column(id, "state") == "failed" && log_->reports().size() == reports_before + 2;
      }));
      EXPECT_EQ(draft_column(id, "last_error"), kNotConfirmed);
      EXPECT_EQ(entries("failed"), 1);
      EXPECT_EQ(log_->reports().back().code, "send_failed");
      EXPECT_EQ(log_->reports().back().context, fmt::format("draft {}", id));
      EXPECT_EQ(log_->reports().size(), reports_before + 2);
      ASSERT_TRUE(in_store([&](WriteTx& tx) { return tx.conn.execute("DELETE FROM pending_mutation WHERE state = 'failed'"); }));
    } else {
      ASSERT_TRUE(eventually([&] { return draft_column(id, "state") == c.draft_state && no_entries(); }));
      EXPECT_EQ(log_->reports().size(), reports_before + 1);
    }
    EXPECT_EQ(demo_.provider->calls_of("send_draft") - before, c.sends);
  }
}

// The sync may store the sent copy before the provider's own lookups find it: a copy in Sent
// with the Message-ID the provider names, or the draft's own message once the provider no longer
// calls it a draft (a provider that sends under the draft's own id), settles an answer that is
// unknown, without a second send.
TEST_F(DraftWorkerTest, ASentCopyTheStoreHoldsSettlesAnUnknownAnswer) {
  struct Case {
    const char* name;
    bool own;  // the copy is the draft's own message
  };
  const Case cases[] = {{"a copy of its own", false}, {"its own message", true}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string copied = fmt::format("copied-{}@example.org", ++round);
    const auto sends = demo_.provider->calls_of("send_draft");
    const auto reports = log_->reports().size();
    const auto id = saved_and_queued(c.name);
    const std::string message = texts(fmt::format("SELECT message_id FROM draft WHERE id = {}", id)).front();
    const std::string remote = texts(fmt::format("SELECT remote_id FROM message WHERE id = {}", message)).front();
    demo_.mailbox->script_error("send_draft", ProviderError::transient("timed out"));
    advance(10'001);
    ASSERT_TRUE(eventually([&] { return entries("queued") == 1 && log_->reports().size() == reports + 1; }));
    if (c.own) {
      // The server holds its message as sent too (as its send does), so that a sync pass in
      // between reads it as the store now holds it (else it made it a draft again before the
      // check, now and then on a busy machine).
      auto locked = demo_.mailbox->lock();
      const fake::DemoMessage* held = locked.state.find(remote);
      ASSERT_NE(held, nullptr);
      fake::DemoMessage sent = *held;
      sent.header.draft = false;
      sent.header.containers = {"sentitems"};
      locked.state.store(std::move(sent));
    }
    const std::string copy = c.own ? fmt::format("UPDATE message SET is_draft = 0 WHERE id = {}", message)
                                   : sent_copy_sql(id, copied);
    ASSERT_TRUE(in_store([&](WriteTx& tx) { return tx.conn.exec(copy); }));
    demo_.mailbox->override_send_state(SendState::unknown().carrying(copied));
    advance(30'001);
    ASSERT_TRUE(eventually([&] { return no_entries() && draft_column(id, "state") == "<gone>"; }));
    EXPECT_EQ(demo_.provider->calls_of("send_draft") - sends, 1u);
    EXPECT_EQ(entries("failed"), 0);
    // The sent message is the copy, once. (Whether it is a draft is the demo mailbox's word once
    // the account is refreshed: the store's own part is tested with the store.)
    const std::string sent_as = c.own ? remote : "copy-1";
    EXPECT_EQ(count(fmt::format("SELECT count(*) FROM message WHERE remote_id = '{}'", sent_as)), 1);
    EXPECT_EQ(count(fmt::format("SELECT count(*) FROM message WHERE rfc_message_id = '{}'", copied)), 1);
  }
}

// A send whose outcome stays unknown is asked about on the retry schedule, and the last attempt
// is at the bound: it is given up then, not at the attempt after it. Its message keeps the
// Message-ID the provider named, so a copy stored later ends the warning.
TEST_F(DraftWorkerTest, AnUnknownSendIsGivenUpAtTheBound) {
  const auto id = saved_and_queued("Bounded");
  demo_.mailbox->script_error("send_draft", ProviderError::transient("timed out"));
  advance(10'001);
  ASSERT_TRUE(eventually([&] { return entries("queued") == 1 && log_->reports().size() == 1; }));
  const std::int64_t sent_at = count("SELECT not_before FROM pending_mutation WHERE kind = 'draft_send'");
  for (int round = 0; round < 30 && entries("failed") == 0; ++round) {
    const std::int64_t next = count("SELECT next_attempt_at FROM pending_mutation WHERE kind = 'draft_send'");
    EXPECT_LE(next, sent_at + kSendSettleMs) << "round " << round;
    const auto attempts = count("SELECT attempts FROM pending_mutation WHERE kind = 'draft_send'");
    demo_.mailbox->override_send_state(SendState::unknown().carrying("bounded@example.org"));
    advance(std::max<std::int64_t>(next - now_, 1));
    ASSERT_TRUE(eventually([&] {
      return entries("failed") == 1 ||
             count("SELECT attempts FROM pending_mutation WHERE kind = 'draft_send' AND state = 'queued'") == attempts + 1;
    }));
  }
  ASSERT_EQ(draft_column(id, "state"), "failed");
  EXPECT_EQ(now_ - sent_at, kSendSettleMs);
  EXPECT_EQ(demo_.provider->calls_of("send_draft"), 1u);
  EXPECT_EQ(draft_column(id, "(SELECT rfc_message_id FROM message WHERE id = draft.message_id)"), "bounded@example.org");
  const auto unconfirmed = [&] { return read::outbox_counts(*store_->readers, demo_.account).value().unconfirmed; };
  EXPECT_EQ(unconfirmed(), 1u);
  ASSERT_TRUE(in_store([&](WriteTx& tx) { return tx.conn.exec(sent_copy_sql(id, "bounded@example.org")); }));
  EXPECT_EQ(unconfirmed(), 0u);
}

TEST_F(DraftWorkerTest, FailuresEndTheEntryWithOneReport) {
  // A permanent rejection of a save: the draft shows it, the entry ends, a later edit saves again.
  const auto id = write_draft("Too big");
  demo_.mailbox->script_error("save_draft", ProviderError::permanent("quota", "over limit"));
  advance(kDraftSaveDelayMs + 1);
  ASSERT_TRUE(eventually([&] { return draft_column(id, "last_error") == "quota: over limit"; }));
  EXPECT_EQ(entries("inflight"), 0);
  EXPECT_EQ(reports("save_failed"), 1u);
  ASSERT_TRUE(in_store([&](WriteTx& tx) { return drafts::save_edit(tx, id, edit("Smaller")); }));
  advance(kDraftSaveDelayMs + 1);
  ASSERT_TRUE(eventually([&] { return provider_drafts() == 1; }));

  // A deletion the provider answers NotFound is finished: the draft was gone already.
  ASSERT_TRUE(eventually([&] { return entries("queued") + entries("inflight") == 0; }));
  demo_.mailbox->script_error("delete_draft", ProviderError::not_found());
  ASSERT_TRUE(in_store([&](WriteTx& tx) -> Status {
    auto token = drafts::discard_draft(tx, id);
    if (!token) return std::unexpected(token.error());
    return {};
  }));
  advance(drafts::kDiscardDelayMs + 1);
  ASSERT_TRUE(eventually([&] { return draft_column(id, "state") == "<gone>"; }));
  EXPECT_EQ(entries("queued") + entries("inflight"), 0);
  EXPECT_EQ(log_->reports().size(), 1u);

  // A send the provider refuses for good fails the draft with its text, once reported.
  const auto sent = saved_and_queued("Refused");
  demo_.mailbox->script_error("send_draft", ProviderError::permanent("policy", "recipient blocked"));
  advance(10'001);
  ASSERT_TRUE(eventually([&] { return draft_column(sent, "state") == "failed"; }));
  EXPECT_EQ(draft_column(sent, "last_error"), "policy: recipient blocked");
  EXPECT_EQ(reports("send_failed"), 1u);
  EXPECT_EQ(log_->reports().size(), 2u);
}

// The sender claims an entry it is given unclaimed before the draft shows sending, so a send
// stopped at the provider comes back from the next start counted, and is confirmed first.
TEST_F(DraftWorkerTest, ASendStoppedAtTheProviderIsClaimedAndConfirmedAfterARestart) {
  const auto id = saved_and_queued("Claimed");  // the hold has not passed: the worker leaves it
  DueDraftWork entry;
  entry.mutation = count("SELECT id FROM pending_mutation WHERE kind = 'draft_send'");
  entry.kind = "draft_send";
  entry.draft = id;
  entry.handle = std::pair(draft_column(id, "provider_draft_id"),
                           draft_column(id, "(SELECT remote_id FROM message WHERE id = draft.message_id)"));
  demo_.provider->hang_next("send_draft");
  engine_->runtime->spawn([w = worker(demo_.account), entry] { return send_once(w, entry); });
  ASSERT_TRUE(eventually([&] { return demo_.provider->calls_of("send_draft") == 1; }));
  EXPECT_EQ(entries("inflight"), 1);
  EXPECT_EQ(draft_column(id, "state"), "sending");

  // Stopped there; the next start counts the attempt and asks before sending.
  close();
  open();
  EXPECT_EQ(count("SELECT attempts FROM pending_mutation WHERE kind = 'draft_send' AND state = 'queued'"), 1);
  const auto again = start_mailbox(demo_.mailbox, fmt::format("scripted-7@{}", kDemoMailDomain));
  ASSERT_EQ(again.account, demo_.account);
  demo_.provider = again.provider;
  advance(10'001);
  ASSERT_TRUE(eventually([&] { return no_entries() && draft_column(id, "state") == "<gone>"; }));
  const auto calls = again.provider->log();
  const auto asked = std::find(calls.begin(), calls.end(), "send_state");
  const auto sent = std::find(calls.begin(), calls.end(), "send_draft");
  EXPECT_TRUE(asked < sent) << "sent before it was confirmed";
  EXPECT_EQ(again.provider->calls_of("send_draft"), 1u);
  auto locked = demo_.mailbox->lock();
  EXPECT_EQ(locked.state.sent_log.size(), 1u);
}

}  // namespace
}  // namespace velmorant::engine::testing
