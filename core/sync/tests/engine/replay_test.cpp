/*
 * Checks how queued changes are replayed to a mail provider and how the answers settle the queue.
 * One table-driven test calls judge_answer directly; nearly all the others run a demo account with
 * a background worker. These wait for the first sync, queue work in the store, wake the replay and
 * poll the pending_mutation table until the outcome is stored. Only then do they look at the demo
 * mailbox, the store rows and the provider's call counts. Time comes from a clock the tests set
 * themselves, so an entry with a hold or a retry delay becomes due only when a test moves the
 * clock.
 */
#include "velmorant/sync/engine/replay.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "support/engine_fixture.hpp"
#include "velmorant/store/accounts/label_writes.hpp"
#include "velmorant/store/changes/folder_create.hpp"
#include "velmorant/store/changes/outbox.hpp"
#include "velmorant/sync/engine/store_jobs.hpp"

namespace velmorant::engine::testing {
namespace {

using K = ApplyOutcome::Kind;

// Change i gets the sent id 100 + i, so an id in a verdict tells the position it came from: 101 is
// the second change, 104 the fifth.
ReplayRequest request_of(std::size_t n) {
  ReplayRequest r;
  for (std::size_t i = 0; i < n; ++i) {
    r.changes.push_back(MessageChange{fmt::format("r{}", i), SetRead{true}});
    r.sent_ids.push_back(static_cast<std::int64_t>(100 + i));
  }
  return r;
}

TEST(ReplayVerdicts, HowAnApplyAnswerSettlesAnEntry) {
  const auto applied = ApplyOutcome::applied();
  const auto gone = ApplyOutcome::gone();
  const auto retry = ApplyOutcome::retry("busy");
  const auto no = ApplyOutcome::rejected("not allowed");
  // The number of changes sent and the length of the answer are separate columns because several
  // cases need them to differ, in both directions: one of two answered, none of three, and two
  // outcomes for a single change.
  const struct {
    const char* name;
    std::size_t changes;
    std::vector<ApplyOutcome> answer;
    ReplayVerdict::Kind kind;
    // When the answer is too short the reason is made from the two counts. Otherwise it is the
    // text carried by the retry or rejected outcome, and it stays empty on acknowledge.
    std::string reason;
    // A retry verdict lists no ids, even when part of the answer was final: {no, retry} rejects
    // change 100, yet both lists are expected empty because the whole entry will be sent again.
    std::vector<std::int64_t> rejected;
    std::vector<std::int64_t> gone;
  } cases[] = {
      {"all applied", 2, {applied, applied}, ReplayVerdict::Kind::acknowledge, "", {}, {}},
      {"gone is settled", 2, {applied, gone}, ReplayVerdict::Kind::acknowledge, "", {}, {101}},
      {"short answer", 2, {applied}, ReplayVerdict::Kind::retry, "the provider answered 1 of 2 changes", {}, {}},
      {"empty answer", 3, {}, ReplayVerdict::Kind::retry, "the provider answered 0 of 3 changes", {}, {}},
      {"retry beyond the pairs", 1, {applied, retry}, ReplayVerdict::Kind::retry, "busy", {}, {}},
      {"retry and rejected", 2, {no, retry}, ReplayVerdict::Kind::retry, "busy", {}, {}},
      {"two of five rejected", 5, {applied, no, applied, no, gone}, ReplayVerdict::Kind::fail, "not allowed", {101, 103},
       {104}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the last case the outcomes at positions 1 and 3 are rejected and the one at 4 is gone,
    // which gives {101, 103} and {104}. The verdict is fail although two changes were applied.
    const auto v = judge_answer(request_of(c.changes), c.answer);
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.reason, c.reason);
    EXPECT_EQ(v.rejected, c.rejected);
    EXPECT_EQ(v.gone, c.gone);
  }
}

class ReplayTest : public EngineFixture {
 protected:
  // Flags every message of one conversation of at least `size` messages; gives its remote ids.
  std::vector<std::string> flag_thread(const Demo& demo, std::int64_t size) {
    // max(flag_state) = 0 picks a conversation with no flagged message. With one already flagged,
    // a later check on the provider could pass without any replay.
    const auto thread = count(fmt::format(
        "SELECT thread_id FROM message WHERE account_id = {} GROUP BY thread_id HAVING count(*) >= {}"
        " AND max(flag_state) = 0 ORDER BY thread_id LIMIT 1",
        demo.account, size));
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and can't be used in
    // a function that returns one.
    EXPECT_GT(thread, 0);
    // The token that change_threads gives is dropped; only its error is passed on, so a failure
    // shows in the returned status.
    auto queued = call_store_job(*store_, false, [&](WriteTx& tx) -> Status {
      auto token = outbox::change_threads(tx, {thread}, ThreadChange{ThreadChange::SetFlag{true}});
      if (!token) return std::unexpected(token.error());
      return {};
    });
    EXPECT_TRUE(queued);
    return texts(fmt::format("SELECT remote_id FROM message WHERE thread_id = {} ORDER BY id", thread));
  }
  bool flagged_on_provider(const Demo& demo, const std::string& remote_id) {
    // The lock is held until the function returns, since m points into the locked state. A message
    // the provider doesn't have counts as not flagged.
    auto locked = demo.mailbox->lock();
    const auto* m = locked.state.find(remote_id);
    return m != nullptr && m->header.flag_state != 0;
  }
  // Reads the oldest entry of the whole table, whatever its account, so it fits tests with one
  // account and one queued change. It gives an empty string when there is no entry, which lets
  // callers poll it.
  std::string entry(const std::string& column) {
    auto rows = texts("SELECT " + column + " FROM pending_mutation ORDER BY id LIMIT 1");
    return rows.empty() ? "" : rows.front();
  }
};

TEST_F(ReplayTest, AQueuedChangeReachesTheProviderAndIsAcknowledged) {
  auto demo = start_demo(41, 200);
  wait_first_sync(demo.account);
  const auto remote = flag_thread(demo, 2);
  // The clock moves before the wake-up. A pass woken first could find the entry still on hold and
  // leave it.
  clock_->set(kNow + outbox::kThreadChangeHoldMs + 1);  // due now
  worker(demo.account)->wake_replay.notify();
  // Waiting for the stored state comes first, because the worker runs on its own and the mailbox
  // could otherwise be read too early.
  ASSERT_TRUE(eventually([&] { return entry("state") == "acked"; }));
  for (const auto& r : remote) EXPECT_TRUE(flagged_on_provider(demo, r)) << r;
  // The conversation has at least two messages, so a single call shows that they travel to the
  // provider together.
  EXPECT_EQ(demo.provider->calls_of("apply"), 1u);
}

TEST_F(ReplayTest, AShorterAnswerAcknowledgesNothingAndQueuesTheEntryAgain) {
  auto demo = start_demo(42, 200);
  wait_first_sync(demo.account);
  // At least two messages are needed here: for a conversation of one, an answer with one outcome
  // would be complete.
  const auto remote = flag_thread(demo, 2);
  demo.provider->short_apply(1);
  clock_->set(kNow + outbox::kThreadChangeHoldMs + 1);
  worker(demo.account)->wake_replay.notify();
  // Polls the attempts and not the state, as the state reads "queued" both before the pass and
  // after it.
  ASSERT_TRUE(eventually([&] { return entry("attempts") == "1"; }));
  EXPECT_EQ(entry("state"), "queued");
  EXPECT_EQ(entry("last_error"), fmt::format("the provider answered 1 of {} changes", remote.size()));
  const auto reports = log_->reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().code, "retry");
  EXPECT_EQ(reports.back().area, ErrorArea::outbox);
}

TEST_F(ReplayTest, AnEntryLeftInFlightByThisWorkerGoesBackToTheQueueAtTheNextPass) {
  auto demo = start_demo(43, 200);
  wait_first_sync(demo.account);
  const auto remote = flag_thread(demo, 1);
  auto w = worker(demo.account);
  // As if a pass had marked the entry and then failed to store its outcome. Marked before it is
  // due, so no pass of the task takes it first.
  const auto id = std::stoll(entry("id"));
  auto claimed = call_store_job(*store_, false, [id](WriteTx& tx) { return outbox::claim(tx, id); });
  // Two checks in one: the store job succeeded, and the claim really took the entry.
  ASSERT_TRUE(claimed && *claimed);
  clock_->set(kNow + outbox::kThreadChangeHoldMs + 1);
  {
    // The set is shared with the worker, so it is changed under its lock. The inner block gives
    // the lock back before the worker is woken and needs it.
    PoisonGuard hold(w->unsettled_lock);
    w->unsettled.insert(id);
  }
  w->wake_replay.notify();
  // The claim moved the entry out of "queued", so seeing that state again means the pass has put
  // it back. The interruption counts as an attempt, and the entry then waits out a retry delay
  // like any other failure.
  ASSERT_TRUE(eventually([&] { return entry("state") == "queued"; }));
  EXPECT_EQ(entry("attempts"), "1");
  EXPECT_EQ(entry("last_error"), "interrupted while inflight");
  clock_->set(kNow + outbox::kThreadChangeHoldMs + 1 + 1'000);  // past the first retry delay
  w->wake_replay.notify();
  ASSERT_TRUE(eventually([&] { return entry("state") == "acked"; }));
  // The last error stays on the entry after it succeeds, so a text in this column doesn't mean
  // that the entry is still failing.
  EXPECT_EQ(entry("last_error"), "interrupted while inflight");
  EXPECT_TRUE(flagged_on_provider(demo, remote.front()));
}


// Store work the way the user's commands do it.
template <class Body>
auto edit(Store& store, Body body) {
  // The return type follows the body: a creation gives the new row's id or an error, other bodies
  // just a status.
  return call_store_job(store, false, std::move(body));
}

TEST_F(ReplayTest, CreatedFoldersAndLabelsReachTheProviderBeforeTheMovesIntoThem) {
  auto demo = start_demo(44, 200);
  wait_first_sync(demo.account);
  // The spaces around the name are deliberate: the provider is later expected to have the folder
  // as "Receipts".
  auto folder = edit(*store_, [&](WriteTx& tx) { return folders::create_folder(tx, demo.account, " Receipts "); });
  ASSERT_TRUE(folder) << folder.error().message;
  auto label = edit(*store_, [&](WriteTx& tx) {
    return labels::create_label(tx, demo.account, "Travel", LabelColour::sky, LabelScope::server, std::nullopt);
  });
  ASSERT_TRUE(label) << label.error().message;
  const auto thread = count(fmt::format("SELECT min(thread_id) FROM message WHERE account_id = {}", demo.account));
  auto moved = edit(*store_, [&](WriteTx& tx) -> Status {
    // The move names the folder by its store id, which stays the same when the provider's id
    // replaces the local one. That is why it can be queued before the folder exists at the
    // provider.
    auto token = outbox::change_threads(tx, {thread},
                                        ThreadChange{ThreadChange::Move{Destination{Destination::Folder{*folder}}}});
    if (!token) return std::unexpected(token.error());
    return {};
  });
  ASSERT_TRUE(moved) << moved.error().message;
  clock_->set(kNow + outbox::kThreadChangeHoldMs + 1);
  worker(demo.account)->wake_replay.notify();
  // Three pieces of work were queued, but one row is expected to remain: settled creations leave
  // the table, while the move stays as "acked". Checking only for unsettled rows would not show
  // this difference.
  ASSERT_TRUE(eventually([&] {
    return count("SELECT count(*) FROM pending_mutation WHERE state != 'acked'") == 0 &&
           count("SELECT count(*) FROM pending_mutation") == 1;
  }));
  // The folder has the provider's id, the label lost its pending mark, and the mail moved there.
  const auto remote = texts(fmt::format("SELECT remote_id FROM container WHERE id = {} AND pending IS NULL", *folder));
  ASSERT_EQ(remote.size(), 1u);
  EXPECT_FALSE(remote.front().starts_with("local:"));
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM label WHERE id = {} AND pending IS NULL", *label)), 1);
  const auto mail = texts(fmt::format(
      "SELECT m.remote_id FROM message m JOIN message_container mc ON mc.message_id = m.id"
      " WHERE m.thread_id = {} AND mc.container_id = {}",
      thread, *folder));
  ASSERT_FALSE(mail.empty());
  {
    auto locked = demo.mailbox->lock();
    ASSERT_EQ(locked.state.categories.size(), 1u);
    EXPECT_EQ(locked.state.categories[0].name, "Travel");
    EXPECT_EQ(locked.state.categories[0].colour, LabelColour::sky);
    EXPECT_EQ(std::count_if(locked.state.folders.begin(), locked.state.folders.end(),
                            [&](const RemoteFolder& f) { return f.remote_id == remote.front() && f.name == "Receipts"; }),
              1);
    for (const auto& r : mail) {
      const auto* m = locked.state.find(r);
      ASSERT_NE(m, nullptr);
      // Comparing the whole list shows a move and not a copy: the new folder is the only container
      // left on each message.
      EXPECT_EQ(m->header.containers, std::vector<std::string>{remote.front()}) << r;
    }
  }
  EXPECT_EQ(demo.provider->calls_of("create_folder"), 1u);
  EXPECT_EQ(demo.provider->calls_of("change_label"), 1u);
}

TEST_F(ReplayTest, AFailedCatalogueCallQueuesItsEntryAgainAndEndsThePass) {
  struct Case {
    const char* name;
    const char* operation;
    std::uint64_t seed;
  };
  // Both cases run in the same store with an account each, so the queries below filter by account.
  for (const Case& c : {Case{"folder creation", "create_folder", 45}, Case{"label creation", "change_label", 46}}) {
    SCOPED_TRACE(c.name);
    auto demo = start_demo(c.seed, 100);
    wait_first_sync(demo.account);
    // The failure is set before the work is queued, so the first attempt is sure to meet it. The
    // second attempt goes through, as the emptied queue at the end shows.
    demo.provider->fail_later(c.operation, 0, ProviderError::transient("timed out"));
    auto queued = edit(*store_, [&](WriteTx& tx) -> Status {
      if (std::string_view(c.operation) == "create_folder") {
        auto id = folders::create_folder(tx, demo.account, "Later");
        if (!id) return std::unexpected(id.error());
      } else {
        auto id = labels::create_label(tx, demo.account, "Later", LabelColour::grey, LabelScope::server, std::nullopt);
        if (!id) return std::unexpected(id.error());
      }
      return {};
    });
    ASSERT_TRUE(queued) << queued.error().message;
    // The clock isn't moved here: unlike a thread change, a creation is due as soon as it is
    // queued.
    worker(demo.account)->wake_replay.notify();
    // Joining the columns lets one read compare all three, so they can't come from different
    // moments. In SQL a NULL would make the whole joined text NULL, hence the coalesce.
    const std::string row = fmt::format(
        "SELECT state || '|' || attempts || '|' || coalesce(last_error, '') FROM pending_mutation"
        " WHERE account_id = {} ORDER BY id DESC LIMIT 1",
        demo.account);
    ASSERT_TRUE(eventually([&] { return texts(row) == std::vector<std::string>{"queued|1|transient failure: timed out"}; }))
        << ::testing::PrintToString(texts(row));
    // Counted from the clock's present time and not from kNow, because the first case has already
    // moved the clock when the second one runs.
    clock_->set(clock_->now_ms() + 1'001);  // past the first retry delay
    worker(demo.account)->wake_replay.notify();
    ASSERT_TRUE(eventually([&] {
      return count(fmt::format("SELECT count(*) FROM pending_mutation WHERE account_id = {}", demo.account)) == 0;
    }));
  }
}

// The answer to a label creation is lost (as when the program is killed just after the provider
// made it); where labels have ids of their own the user also renames the label before the next
// attempt. The next attempt finds the label the first one made instead of making a second: in the
// provider's label listing, or, where a label's name is its id, by that name.
TEST_F(ReplayTest, ALabelWhoseCreationAnswerWasLostIsFoundNotMadeTwice) {
  struct Case {
    const char* name;
    LabelCatalog catalog;
    std::uint64_t seed;
  };
  for (const Case& c : {Case{"labels with ids", LabelCatalog::Full, 47}, Case{"names as ids", LabelCatalog::FixedNames, 49}}) {
    SCOPED_TRACE(c.name);
    auto caps = fake::seeded_capabilities();
    caps.label_catalog = c.catalog;
    auto demo = start_demo(c.seed, 100, caps);
    wait_first_sync(demo.account);
    auto mailbox = demo.mailbox;
    if (c.catalog == LabelCatalog::Full) {
      // The callback reads the mailbox at each call, so a label made after this line appears in
      // later listings.
      demo.provider->list_labels([mailbox] { return mailbox->lock().state.categories; });
    }
    // Unlike a plain failure, the provider carries out the change and only its answer is replaced
    // by an error. The store is left not knowing that "Travel" exists there.
    demo.provider->lose_answer("change_label", ProviderError::transient("timed out"));
    auto label = edit(*store_, [&](WriteTx& tx) {
      return labels::create_label(tx, demo.account, "Travel", LabelColour::sky, LabelScope::server, std::nullopt);
    });
    ASSERT_TRUE(label) << label.error().message;
    const std::string attempts =
        fmt::format("SELECT count(*) FROM pending_mutation WHERE account_id = {} AND attempts = 1", demo.account);
    worker(demo.account)->wake_replay.notify();
    // The rename must come after the first attempt, or the label would be created as "Trips" and
    // the case would test something else. The clock stands still until then, so the second attempt
    // can't start before the rename.
    ASSERT_TRUE(eventually([&] { return count(attempts) == 1; }));
    if (c.catalog == LabelCatalog::Full) {
      ASSERT_TRUE(edit(*store_, [&](WriteTx& tx) { return labels::rename_label(tx, *label, "Trips"); }));
    }
    clock_->set(clock_->now_ms() + 1'001);
    worker(demo.account)->wake_replay.notify();
    ASSERT_TRUE(eventually([&] {
      return count(fmt::format("SELECT count(*) FROM pending_mutation WHERE account_id = {}", demo.account)) == 0;
    }));
    {
      auto locked = demo.mailbox->lock();
      // A second creation under the new name would show here as a second category.
      ASSERT_EQ(locked.state.categories.size(), 1u);
      EXPECT_EQ(locked.state.categories[0].remote_id, "Travel");
      EXPECT_EQ(locked.state.categories[0].colour, LabelColour::sky);
    }
    // The demo can't rename a category: the label is called as the provider calls it.
    EXPECT_EQ(texts(fmt::format("SELECT name || '|' || remote_id || '|' || coalesce(pending, '-') FROM label"
                                " WHERE id = {}", *label)),
              std::vector<std::string>{"Travel|Travel|-"});
    // System labels are left out of the count, as they don't come from this test.
    EXPECT_EQ(
        count(fmt::format("SELECT count(*) FROM label WHERE account_id = {} AND scope != 'system'", demo.account)), 1);
    // The first creation, then the rename or the look-up by name; never a second creation.
    EXPECT_EQ(demo.provider->calls_of("change_label"), 2u);
  }
}

// A catalogue listing is read while the user deletes a label: the listing, which still names the
// label, comes back only after the replay would have settled the deletion. The deletion waits for
// the listing to be stored instead, so the listing never brings the deleted label back.
TEST_F(ReplayTest, ACatalogueListingReadBeforeALabelDeletionDoesNotBringTheLabelBack) {
  auto caps = fake::seeded_capabilities();
  caps.label_catalog = LabelCatalog::Full;
  auto demo = start_demo(50, 50, caps);
  wait_first_sync(demo.account);
  auto mailbox = demo.mailbox;
  demo.provider->list_labels([mailbox] { return mailbox->lock().state.categories; });
  auto w = worker(demo.account);
  const std::string pending =
      fmt::format("SELECT count(*) FROM pending_mutation WHERE account_id = {}", demo.account);
  auto label = edit(*store_, [&](WriteTx& tx) {
    return labels::create_label(tx, demo.account, "Travel", LabelColour::sky, LabelScope::server, std::nullopt);
  });
  ASSERT_TRUE(label) << label.error().message;
  w->wake_replay.notify();
  // The creation has to be settled before the deletion is queued, so that there is a label at the
  // provider to delete and to list.
  ASSERT_TRUE(eventually([&] { return count(pending) == 0; }));

  // The next pass lists the catalogue again; its answer, naming "Travel", is kept on its way back.
  demo.provider->hold_folders();
  const std::string cursor =
      fmt::format("SELECT count(*) FROM sync_cursor WHERE account_id = {} AND scope = 'folders'", demo.account);
  // Without its stored cursor the catalogue counts as not yet listed, so the next sync pass asks
  // for it. The hold is already in place by now; set later, it could miss that request.
  ASSERT_TRUE(edit(*store_, [&](WriteTx& tx) {
    return tx.conn.execute("DELETE FROM sync_cursor WHERE account_id = ?1 AND scope = 'folders'", demo.account);
  }));
  w->wake_loop.notify();
  // Once the answer is held it has already been read with "Travel" in it, so the deletion below is
  // certain to be newer than the listing.
  ASSERT_TRUE(eventually([&] { return demo.provider->holding_folders(); }));
  ASSERT_TRUE(edit(*store_, [&](WriteTx& tx) { return labels::delete_label(tx, *label); }));
  w->wake_replay.notify();
  // The deletion settled, or the replay waits for the listing.
  ASSERT_TRUE(eventually([&] { return count(pending) == 0 || w->catalogue_released.has_waiters(); }));
  demo.provider->release_folders();
  // The cursor row comes back when the listing has been stored. Both conditions are needed: an
  // empty queue alone would let the checks run before the listing could do its damage.
  ASSERT_TRUE(eventually([&] { return count(pending) == 0 && count(cursor) == 1; }));

  EXPECT_TRUE(demo.mailbox->lock().state.categories.empty());
  // Looks for the text in both columns, so a row brought back under either its name or its
  // provider id is found.
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM label WHERE account_id = {} AND 'Travel' IN (name, remote_id)",
                              demo.account)),
            0);
  EXPECT_EQ(demo.provider->calls_of("change_label"), 2u);
}

// A label deleted elsewhere: the next listing of every label leaves it out, and it goes from the
// store too, while a label the user is creating here stays.
TEST_F(ReplayTest, ALabelDeletedElsewhereGoesAtTheNextListing) {
  auto caps = fake::seeded_capabilities();
  caps.label_catalog = LabelCatalog::Full;
  auto demo = start_demo(51, 50, caps);
  wait_first_sync(demo.account);
  auto mailbox = demo.mailbox;
  demo.provider->list_labels([mailbox] { return mailbox->lock().state.categories; });
  auto w = worker(demo.account);
  auto label = edit(*store_, [&](WriteTx& tx) {
    return labels::create_label(tx, demo.account, "Travel", LabelColour::sky, LabelScope::server, std::nullopt);
  });
  ASSERT_TRUE(label) << label.error().message;
  w->wake_replay.notify();
  // The label must have its provider id and no pending mark before it is removed elsewhere. Until
  // then it would look like a label still being created, which a listing has to leave alone.
  ASSERT_TRUE(eventually([&] {
    return count(fmt::format("SELECT count(*) FROM label WHERE id = {} AND remote_id IS NOT NULL AND pending IS NULL",
                             *label)) == 1;
  }));

  mailbox->lock().state.categories.clear();
  // Keeps "Mine" from reaching the provider at its first attempt, so the listing can't contain it
  // and the label survives only because its creation is pending.
  demo.provider->fail_later("change_label", 0, ProviderError::transient("offline for now"));
  auto mine = edit(*store_, [&](WriteTx& tx) {
    return labels::create_label(tx, demo.account, "Mine", LabelColour::red, LabelScope::server, std::nullopt);
  });
  ASSERT_TRUE(mine) << mine.error().message;
  w->wake_replay.notify();
  ASSERT_TRUE(edit(*store_, [&](WriteTx& tx) {
    return tx.conn.execute("DELETE FROM sync_cursor WHERE account_id = ?1 AND scope = 'folders'", demo.account);
  }));
  w->wake_loop.notify();
  ASSERT_TRUE(eventually([&] { return count(fmt::format("SELECT count(*) FROM label WHERE id = {}", *label)) == 0; }));
  // Read after the other label has gone, which proves that the listing was applied by then.
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM label WHERE id = {}", *mine)), 1);
}

TEST_F(ReplayTest, TheWholeLabelSetLeavesOutLabelsBeingDeleted) {
  auto demo = start_demo(48, 50);
  wait_first_sync(demo.account);
  // The last placeholder has no quotes of its own, so it can take either the bare word NULL or a
  // quoted 'delete'.
  const std::string insert =
      "INSERT INTO label(account_id, scope, remote_id, name, colour, position, pending) VALUES ({}, '{}', '{}', '{}',"
      " 'grey', {}, {})";
  const std::int64_t a = 0, b = 1, c = 2;
  edit(*store_, [&](WriteTx& tx) -> Status {
    for (auto [n, scope, pending] : {std::tuple{a, "server", "NULL"}, std::tuple{b, "server", "'delete'"},
                                     std::tuple{c, "system", "NULL"}}) {
      // fmt::runtime is needed because the format text is a variable and can't be checked at
      // compile time. For n = 1 the row gets remote id "R1", name "L1" and position 101.
      auto sql = fmt::format(fmt::runtime(insert), demo.account, scope, fmt::format("R{}", n), fmt::format("L{}", n),
                             100 + n, pending);
      if (auto ran = tx.conn.execute(sql); !ran) return ran;
    }
    return {};
  }).value();
  std::set<std::int64_t> ids;
  // In LIKE the underscore stands for exactly one character, so this matches L0, L1 and L2. The
  // size check below would notice if a label of the demo account matched too.
  for (const auto& id : texts(fmt::format("SELECT id FROM label WHERE account_id = {} AND name LIKE 'L_'", demo.account))) {
    ids.insert(std::stoll(id));
  }
  ASSERT_EQ(ids.size(), 3u);
  // Without the last argument the label marked for deletion is still named. With it R1 drops out,
  // while the system label R2 stays in both results.
  EXPECT_EQ(label_remote_ids(*store_, demo.account, ids).value(), (std::vector<std::string>{"R0", "R1", "R2"}));
  EXPECT_EQ(label_remote_ids(*store_, demo.account, ids, true).value(), (std::vector<std::string>{"R0", "R2"}));
}

}  // namespace
}  // namespace velmorant::engine::testing
