#include "velmorant/sync/engine/feeds.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

#include "support/engine_fixture.hpp"
#include "velmorant/store/changes/outbox.hpp"
#include "velmorant/sync/engine/store_jobs.hpp"

namespace velmorant::engine::testing {
namespace {

using namespace std::chrono_literals;
using K = WorkerIssue::Kind;

TEST(PageCursorText, StoredFormReadsBackByItsFirstFiveBytes) {
  EXPECT_EQ(cursor_text(PageCursor::done("")), "done|");
  EXPECT_EQ(cursor_text(PageCursor::more("fake:page:x")), "more|fake:page:x");
  const struct {
    const char* text;
    std::optional<PageCursor> read;
  } cases[] = {
      {"done|", PageCursor::done("")},
      {"more|", PageCursor::more("")},
      {"done|a|b", PageCursor::done("a|b")},
      {"done", std::nullopt},
      {"", std::nullopt},
      {"DONE|x", std::nullopt},
      {"mores|x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_cursor_text(c.text), c.read);
  }
}

TEST(ApplyBudget, FollowsTheWritersPaceTowardsItsTargetTime) {
  const struct {
    std::uint32_t used;
    std::chrono::nanoseconds took;
    bool interactive;
    std::uint32_t next;
  } cases[] = {
      // Nothing else waits for the writer: jobs of 32-64 ms.
      {8, 65ms, false, 4},
      {300, 31ms, false, 512},
      {32, 40ms, false, 32},
      {10, 80ms, false, 5},
      {32, 64ms, false, 32},
      {32, 64'000'001ns, false, 16},
      {32, 32ms, false, 32},
      {1, 1ms, false, 2},
      // Interactive writes come in: jobs of 2-4 ms.
      {32, 20ms, true, 16},
      {32, 4'000'001ns, true, 16},
      {12, 3ms, true, 12},
      {32, 3ms, true, 16},
      {8, 1ms, true, 16},
      {16, 1ms, true, 16},
      {300, 3ms, true, 16},
      {6, 9ms, true, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} items in {} ns, interactive {}", c.used, c.took.count(), c.interactive));
    EXPECT_EQ(next_apply_budget(c.used, c.took, c.interactive), c.next);
  }
}

class FeedTest : public EngineFixture {
 protected:
  // Stored messages of the demo's inbox within the fast window, each of another conversation
  // (a local change of a thread protects all of its messages).
  std::vector<std::string> inbox_messages(const Demo& demo, std::size_t n) {
    std::vector<std::string> out;
    std::set<std::string> threads;
    auto locked = demo.mailbox->lock();
    for (const auto& [rid, m] : locked.state.messages()) {
      if (out.size() == n) break;
      if (m.header.containers == std::vector<std::string>{"inbox"} && m.header.date >= kNow - fake::kFastWindowMs &&
          threads.insert(m.header.provider_thread_id.value_or(rid)).second) {
        out.push_back(rid);
      }
    }
    return out;
  }
  std::string inbox_message(const Demo& demo, std::size_t skip = 0) {
    auto all = inbox_messages(demo, skip + 1);
    return all.size() == skip + 1 ? all.back() : std::string();
  }
  std::int64_t stored(const std::string& remote_id) {
    return count(fmt::format("SELECT count(*) FROM message WHERE remote_id = '{}'", remote_id));
  }
  std::string container_of(const std::string& remote_id) {
    auto rows = texts(fmt::format(
        "SELECT c.remote_id FROM message m JOIN message_container mc ON mc.message_id = m.id"
        " JOIN container c ON c.id = mc.container_id WHERE m.remote_id = '{}' ORDER BY 1",
        remote_id));
    return rows.empty() ? "" : rows.front();
  }
  void queue_flag(const std::string& remote_id) {
    auto thread = count(fmt::format("SELECT thread_id FROM message WHERE remote_id = '{}'", remote_id));
    auto queued = call_store_job(*store_, false, [&](WriteTx& tx) -> Status {
      auto token = outbox::change_threads(tx, {thread}, ThreadChange{ThreadChange::SetFlag{true}});
      if (!token) return std::unexpected(token.error());
      return {};
    });
    ASSERT_TRUE(queued) << queued.error().message;
  }
  std::optional<std::string> cursor_of(const std::string& scope) {
    auto rows = texts(fmt::format("SELECT cursor FROM sync_cursor WHERE scope = '{}'", scope));
    if (rows.empty()) return std::nullopt;
    return rows.front();
  }
};

TEST_F(FeedTest, ANewAccountsFirstSyncIsNotTakenForAUserAtWork) {
  // The store's start-up, the account's creation and the engine's own interactive jobs leave the
  // window of a user's writes unmarked: the first sync's page jobs take the quiet budget.
  auto demo = start_demo(13, 30);
  wait_first_sync(demo.account);
  EXPECT_FALSE(writer::interactive_within(*store_->writer.queue, std::chrono::hours(1)));
  EXPECT_FALSE(current_apply_budget(*worker(demo.account)).interactive);
}

TEST_F(FeedTest, PageJobsTakeTheInteractiveBudgetOnlyWhileInteractiveWritesComeIn) {
  auto demo = start_demo(13, 30);
  wait_first_sync(demo.account);
  auto w = worker(demo.account);
  w->apply_budget.store(300);
  w->interactive_apply_budget.store(6);
  // As if the last interactive write was long ago.
  store_->writer.queue->last_interactive.store(0);
  auto quiet = current_apply_budget(*w);
  EXPECT_EQ(quiet.items, 300u);
  EXPECT_FALSE(quiet.interactive);
  ASSERT_TRUE(call_store_job(*store_, false, [](WriteTx&) -> Status { return {}; }));
  auto busy = current_apply_budget(*w);
  EXPECT_EQ(busy.items, 6u);
  EXPECT_TRUE(busy.interactive);
}

TEST_F(FeedTest, AnExpiredFolderCursorResyncsTheFolderRemovingWhatTheWalkMissed) {
  auto demo = start_demo(11, 300);
  wait_first_sync(demo.account);
  const auto gone = inbox_message(demo, 0);
  const auto protected_one = inbox_message(demo, 1);
  const auto changed = inbox_message(demo, 2);
  ASSERT_FALSE(gone.empty() || protected_one.empty() || changed.empty());
  queue_flag(protected_one);
  {
    auto locked = demo.mailbox->lock();
    locked.state.erase_silently(gone);
    locked.state.erase_silently(protected_one);
  }
  // The next feed of the inbox answers that its cursor expired.
  demo.mailbox->script_error("delta", ProviderError::cursor_expired());
  auto w = worker(demo.account);
  const auto fast = parse_cursor_text(*cursor_of("folder:inbox:fast"));
  ASSERT_TRUE(fast && fast->is_done());
  auto done = run_on<EngineResult<bool>>(*engine_->runtime, [&] {
    return folder_delta(fast->text, std::nullopt, w, "inbox", kNoPageLimit, false, false, 3);
  });
  ASSERT_TRUE(done) << done.error().display_text();
  EXPECT_TRUE(*done);
  EXPECT_EQ(stored(gone), 0);
  EXPECT_EQ(stored(protected_one), 1);  // a local change keeps it
  EXPECT_EQ(stored(changed), 1);
  // Both scopes continue from the walk's cursor.
  EXPECT_TRUE(cursor_of("folder:inbox:full"));
  EXPECT_EQ(cursor_of("folder:inbox:fast"), cursor_of("folder:inbox:full"));
  EXPECT_EQ(count("SELECT count(*) FROM sync_seen"), 0);
  EXPECT_TRUE(aggregate_problems().empty());
}

// A stored cursor refused (planted, or from an older service address) starts the walk again once;
// the fresh walk's own link refused again ends it as a failure that backs off, instead of walking
// again at once for ever.
TEST_F(FeedTest, ALinkTheFreshWalkIsGivenAndRefusedFailsInsteadOfWalkingAgain) {
  auto demo = start_demo(11, 60);
  wait_first_sync(demo.account);
  auto w = worker(demo.account);
  const auto kept = cursor_of("folder:inbox:fast");
  const auto fast = parse_cursor_text(*kept);
  ASSERT_TRUE(fast && fast->is_done());
  const auto before = demo.mailbox->operation_log().size();
  for (int i = 0; i < 5; ++i) demo.mailbox->script_error("delta", ProviderError::refused_address());
  auto done = run_on<EngineResult<bool>>(*engine_->runtime, [&] {
    return folder_delta(fast->text, std::nullopt, w, "inbox", kNoPageLimit, false, false, 3);
  });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), EngineError::provider(ProviderError::refused_again()));
  const auto log = demo.mailbox->operation_log();
  EXPECT_EQ(std::count(log.begin() + static_cast<std::ptrdiff_t>(before), log.end(), "delta"), 2);
  // The stored cursor is kept for the next pass.
  EXPECT_EQ(cursor_of("folder:inbox:fast"), kept);
}

TEST_F(FeedTest, APageWhoseChunkFailsStoresNoCursorEvenWithLaterChunksQueuedBehindIt) {
  auto demo = start_demo(12, 40);
  wait_first_sync(demo.account);
  auto w = worker(demo.account);
  engine_->shared->signals->chunks_ahead.store(3);
  // Chunks of about 4 with up to 3 queued ahead: the refused message's chunk is the first, one in
  // the middle with chunks queued behind it, or the last one (which carries the cursor).
  const struct {
    int refused;
    const char* walk;
  } cases[] = {{1, "walk-a"}, {5, "walk-b"}, {13, "walk-c"}, {19, "walk-d"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}-{:02} refused", c.walk, c.refused));
    std::vector<RemoteMessage> page;
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i) {
      RemoteMessage m;
      m.remote_id = fmt::format("{}-{:02}", c.walk, i);
      m.containers = {"inbox"};
      m.subject = fmt::format("Page message {}", i);
      m.date = kNow - 3'600'000 - i;
      ids.push_back(m.remote_id);
      page.push_back(std::move(m));
    }
    // The writer connection refuses one message of the page.
    const auto trigger = fmt::format(
        "CREATE TEMP TRIGGER refuse_one BEFORE INSERT ON message WHEN NEW.remote_id = '{}' "
        "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END",
        ids[c.refused]);
    ASSERT_TRUE(call_store_job(*store_, false, [&](WriteTx& tx) -> Status { return tx.conn.execute(trigger); }));
    const std::string scope = fmt::format("folder:{}:full", c.walk);
    auto store_it = [&] {
      w->apply_budget.store(4);
      w->interactive_apply_budget.store(4);
      return run_on<EngineStatus>(*engine_->runtime, [&] {
        return store_page(w, {.messages = page, .scope = scope, .cursor = "done|walked", .insert_only = true});
      });
    };
    auto failed = store_it();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().display_text().find("refused by the test"), std::string::npos);
    EXPECT_FALSE(cursor_of(scope));
    // What stays is a run from the page's start up to the refused message's chunk (the budget
    // follows the writer's pace, so chunk edges move); nothing queued behind it was stored.
    int kept = 0;
    while (kept < 20 && stored(ids[kept]) == 1) ++kept;
    EXPECT_LE(kept, c.refused);
    for (int i = kept; i < 20; ++i) EXPECT_EQ(stored(ids[i]), 0) << ids[i];

    auto allow = [](WriteTx& tx) -> Status { return tx.conn.execute("DROP TRIGGER temp.refuse_one"); };
    ASSERT_TRUE(call_store_job(*store_, false, allow));
    ASSERT_TRUE(store_it());
    EXPECT_EQ(cursor_of(scope), "done|walked");
    EXPECT_EQ(count(fmt::format("SELECT count(*) FROM message WHERE remote_id LIKE '{}-%'", c.walk)), 20);
    EXPECT_TRUE(aggregate_problems().empty());
  }
}

// One walk's pages, each stored as the walk stores it: through the walk's pipeline, settled at the end.
Awaitable<EngineStatus> store_walk(WorkerRef worker, std::vector<PageToStore> pages) {
  PagePipeline pipeline;
  for (PageToStore& page : pages) {
    page.pipeline = &pipeline;
    auto stored = co_await store_page(worker, std::move(page));
    if (!stored) {
      auto settled = co_await pipeline.settle(worker);
      (void)settled;
      co_return stored;
    }
  }
  co_return co_await pipeline.settle(worker);
}

// A walk's pages of 10 new messages under a budget of 32: the first page is stored at once, the
// next ones join in jobs that span them, each job carrying the cursor of the last page it holds
// whole. The same pages stored one job a page (as a page step without the walk's pipeline stores
// them) leave the same threads, counts and list rows: threads whose messages arrive over several
// pages are refreshed in fewer jobs, to the same values.
TEST_F(FeedTest, PagesShorterThanTheBudgetAreStoredInJobsThatSpanThemWithTheSameThreads) {
  hold_catch_up();
  auto joined = start_demo(41, 10);
  auto alone = start_demo(42, 10);
  wait_first_sync(joined.account);
  wait_first_sync(alone.account);
  constexpr int kPages = 4;
  constexpr int kPerPage = 10;
  constexpr int kThreads = 7;  // every thread has messages on several pages
  const std::string scope = "folder:joined-walk:full";
  auto pages_of = [&] {
    std::vector<PageToStore> pages;
    for (int p = 0; p < kPages; ++p) {
      PageToStore page;
      page.scope = scope;
      page.cursor = fmt::format("more|page-{}", p + 1);
      for (int i = 0; i < kPerPage; ++i) {
        const int j = p * kPerPage + i;
        RemoteMessage m;
        m.remote_id = fmt::format("joined-{:02}", j);
        m.message_id = fmt::format("<joined-{}@test.example>", j);
        if (j >= kThreads) {
          m.in_reply_to = fmt::format("<joined-{}@test.example>", j - kThreads);
          m.references = {*m.in_reply_to};
        }
        m.containers = {j % 3 == 0 ? "archive" : "inbox"};
        m.subject = fmt::format("{}Joined thread {}", j >= kThreads ? "Re: " : "", j % kThreads);
        m.snippet = fmt::format("Message {}", j);
        m.sender = MailAddress{fmt::format("writer-{}@test.example", j % 3), "A writer"};
        m.date = kNow - 3'600'000 - j * 60'000;
        m.read = j % 4 != 0;
        m.flag_state = j % 5 == 0 ? kFlagFlagged : kFlagNone;
        m.has_attachments = j % 6 == 0;
        page.messages.push_back(std::move(m));
      }
      pages.push_back(std::move(page));
    }
    return pages;
  };
  // Every cursor written, with the account's test messages stored by then.
  auto logged = call_store_job(*store_, true, [](WriteTx& tx) -> Status {
    return tx.conn.exec(
        "CREATE TEMP TABLE cursor_log(account_id, cursor, stored);\n"
        "CREATE TEMP TRIGGER cursor_written AFTER INSERT ON sync_cursor BEGIN\n"
        "  INSERT INTO cursor_log SELECT NEW.account_id, NEW.cursor, (SELECT count(*) FROM message\n"
        "   WHERE account_id = NEW.account_id AND remote_id LIKE 'joined-%'); END;\n"
        "CREATE TEMP TRIGGER cursor_rewritten AFTER UPDATE ON sync_cursor BEGIN\n"
        "  INSERT INTO cursor_log SELECT NEW.account_id, NEW.cursor, (SELECT count(*) FROM message\n"
        "   WHERE account_id = NEW.account_id AND remote_id LIKE 'joined-%'); END;");
  });
  ASSERT_TRUE(logged) << logged.error().message;
  auto cursors_of = [&](std::int64_t account) {
    auto rows = call_store_job(*store_, true, [account](WriteTx& tx) -> Result<std::vector<std::string>> {
      auto st = tx.conn.prepare("SELECT cursor || ' ' || stored FROM cursor_log WHERE account_id = ?1 AND cursor LIKE 'more|page-%'\n"
          " ORDER BY rowid");
      if (!st) return std::unexpected(st.error());
      st->bind(1, account);
      return db::collect_joined_rows(*st, "");
    });
    EXPECT_TRUE(rows) << rows.error().message;
    return rows ? *rows : std::vector<std::string>{};
  };
  auto quiet_budget = [&](const WorkerRef& w) {
    w->apply_budget.store(32);
    store_->writer.queue->last_interactive.store(0);
  };

  auto w = worker(joined.account);
  quiet_budget(w);
  auto walked = run_on<EngineStatus>(*engine_->runtime, [&] { return store_walk(w, pages_of()); });
  ASSERT_TRUE(walked) << walked.error().display_text();
  EXPECT_EQ(cursors_of(joined.account), (std::vector<std::string>{"more|page-1 10", "more|page-4 40"}));

  auto v = worker(alone.account);
  for (PageToStore& page : pages_of()) {
    quiet_budget(v);
    auto stored = run_on<EngineStatus>(*engine_->runtime, [&] { return store_page(v, std::move(page)); });
    ASSERT_TRUE(stored) << stored.error().display_text();
  }
  EXPECT_EQ(cursors_of(alone.account), (std::vector<std::string>{"more|page-1 10", "more|page-2 20", "more|page-3 30",
                                                                  "more|page-4 40"}));

  auto threads_of = [&](std::int64_t account) {
    return texts(fmt::format(
        "SELECT t.subject || '|' || t.msg_count || '|' || t.unread_count || '|' || t.flagged || '|' ||\n"
        "       t.has_attachments || '|' || t.last_msg_at || '|' || t.snippet || '|' || t.sender || '|' || t.split\n"
        "       || '|' || t.label_count || '|' || t.has_draft || '|' || t.rtl\n"
        "  FROM thread t WHERE t.account_id = {} AND t.subject LIKE '%Joined thread%' ORDER BY 1",
        account));
  };
  auto list_rows_of = [&](std::int64_t account) {
    return texts(fmt::format(
        "SELECT t.subject || '|' || c.remote_id || '|' || tc.last_msg_at || '|' || tc.unread || '|' || tc.split\n"
        "  FROM thread_container tc JOIN thread t ON t.id = tc.thread_id JOIN container c ON c.id = tc.container_id\n"
        " WHERE t.account_id = {} AND t.subject LIKE '%Joined thread%' ORDER BY 1",
        account));
  };
  const auto threads = threads_of(joined.account);
  ASSERT_EQ(threads.size(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(threads, threads_of(alone.account));
  EXPECT_EQ(list_rows_of(joined.account), list_rows_of(alone.account));
  EXPECT_EQ(count(fmt::format("SELECT sum(msg_count) FROM thread WHERE account_id = {} AND subject LIKE '%Joined thread%'",
                              joined.account)),
            kPages * kPerPage);
  EXPECT_EQ(cursor_of(scope), "more|page-4");
  EXPECT_TRUE(aggregate_problems().empty());
}

// The fast listing of the inbox meets a message the store refuses on its second page, whose
// chunks are queued while the first page's last chunk is still being stored: the walk keeps the
// first page and its cursor, stores nothing at or after the refused message, and once the store
// takes it again the walk resumes from that cursor and every message is stored once.
TEST_F(FeedTest, AFailedChunkStopsTheWalkAtItsPlaceAndTheWalkResumesFromTheLastStoredCursor) {
  hold_catch_up();
  engine_->shared->signals->chunks_ahead.store(3);
  auto mailbox = fake::seeded_mailbox(31, 3'000, clock_);
  std::vector<std::string> listing;
  {
    auto locked = mailbox->lock();
    const auto* inbox = locked.state.listing("inbox");
    ASSERT_NE(inbox, nullptr);
    for (const auto* m : inbox->range(0, inbox->count_since(kNow - fake::kFastWindowMs))) {
      listing.push_back(m->header.remote_id);
    }
  }
  ASSERT_GE(listing.size(), 200u);
  constexpr std::size_t kRefused = 90;  // on the second page (the first holds 50)
  const auto trigger = fmt::format(
      "CREATE TEMP TRIGGER refuse_one BEFORE INSERT ON message WHEN NEW.remote_id = '{}' "
      "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END",
      listing[kRefused]);
  ASSERT_TRUE(call_store_job(*store_, false, [&](WriteTx& tx) -> Status { return tx.conn.execute(trigger); }));
  auto demo = start_mailbox(mailbox, "walk-stop@demo.velmorant.invalid");
  // The failed step is reported once the walk has ended.
  ASSERT_TRUE(eventually([&] { return !log_->reports().empty(); }));
  for (std::size_t p = 0; p < listing.size(); ++p) {
    if (p < 50) {
      EXPECT_EQ(stored(listing[p]), 1) << "position " << p;
    } else if (p >= kRefused) {
      EXPECT_EQ(stored(listing[p]), 0) << "position " << p;
    }
  }
  const auto cursor = cursor_of("folder:inbox:fast");
  ASSERT_TRUE(cursor);
  EXPECT_TRUE(cursor->starts_with("more|fake:page:fast:")) << *cursor;
  EXPECT_NE(cursor->find(":50:"), std::string::npos) << *cursor;
  EXPECT_FALSE(first_sync_done(demo.account));

  ASSERT_TRUE(call_store_job(*store_, false, [](WriteTx& tx) -> Status {
    return tx.conn.execute("DROP TRIGGER temp.refuse_one");
  }));
  lib::sync_now(*engine_, AppEvent::userRefresh);
  wait_first_sync(demo.account);
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM message WHERE account_id = {}", demo.account)),
            static_cast<std::int64_t>(fast_window_count(*mailbox)));
  EXPECT_EQ(count(fmt::format("SELECT count(DISTINCT remote_id) FROM message WHERE account_id = {}", demo.account)),
            static_cast<std::int64_t>(fast_window_count(*mailbox)));
  for (std::size_t p = 0; p < listing.size(); ++p) EXPECT_EQ(stored(listing[p]), 1) << "position " << p;
  EXPECT_TRUE(aggregate_problems().empty());
}

// Releasing the engine and the store while a walk has writer jobs queued, then starting again on
// the same store and mailbox: the first sync ends with every message once.
TEST_F(FeedTest, ClosingTheEngineMidWalkLosesNothingAndStoresNothingTwice) {
  hold_catch_up();
  engine_->shared->signals->chunks_ahead.store(3);
  auto mailbox = fake::seeded_mailbox(32, 3'000, clock_);
  const std::string address = "walk-close@demo.velmorant.invalid";
  auto demo = start_mailbox(mailbox, address);
  const auto stored_now = [&] {
    return count(fmt::format("SELECT count(*) FROM message WHERE account_id = {}", demo.account));
  };
  ASSERT_TRUE(eventually([&] { return stored_now() > 60 || first_sync_done(demo.account); }, 60s));
  close();
  open();
  fake::register_mailbox(address, mailbox);
  ASSERT_TRUE(lib::start_all_accounts(*engine_));
  wait_first_sync(demo.account);
  EXPECT_EQ(stored_now(), static_cast<std::int64_t>(fast_window_count(*mailbox)));
  EXPECT_EQ(count(fmt::format("SELECT count(DISTINCT remote_id) FROM message WHERE account_id = {}", demo.account)),
            static_cast<std::int64_t>(fast_window_count(*mailbox)));
  EXPECT_TRUE(aggregate_problems().empty());
}

TEST_F(FeedTest, ALabelResyncAsksTheProviderBeforeRemovingAnything) {
  auto caps = fake::seeded_capabilities();
  caps.membership = Membership::Multi;
  auto demo = start_demo(12, 300, caps);
  wait_first_sync(demo.account);
  const auto moved = inbox_message(demo, 0);
  const auto gone = inbox_message(demo, 1);
  {
    auto locked = demo.mailbox->lock();
    auto m = *locked.state.find(moved);
    locked.state.erase_silently(moved);
    m.header.containers = {"archive"};
    locked.state.store(m);
    locked.state.erase_silently(gone);
  }
  demo.provider->fail_poll_entry("inbox", ProviderError::cursor_expired());
  lib::sync_now(*engine_, AppEvent::userRefresh);
  ASSERT_TRUE(eventually([&] { return stored(gone) == 0; }));
  EXPECT_EQ(container_of(moved), "archive");
  EXPECT_GE(demo.provider->calls_of("locate"), 1u);
  EXPECT_TRUE(aggregate_problems().empty());
}

TEST_F(FeedTest, OneFailedPollEntryLeavesTheOtherResultsApplied) {
  auto demo = start_demo(13, 300);
  wait_first_sync(demo.account);
  std::string archived;
  {
    auto locked = demo.mailbox->lock();
    for (const auto& [rid, m] : locked.state.messages()) {
      if (m.header.containers == std::vector<std::string>{"archive"} && m.header.date >= kNow - fake::kFastWindowMs) {
        archived = rid;
        break;
      }
    }
    auto m = *locked.state.find(archived);
    m.header.read = false;
    locked.state.store(m);
  }
  demo.provider->fail_poll_entry("inbox", ProviderError::transient("timed out"));
  const auto before = log_->reports().size();
  lib::sync_now(*engine_, AppEvent::userRefresh);
  ASSERT_TRUE(eventually([&] {
    return count(fmt::format("SELECT is_read FROM message WHERE remote_id = '{}'", archived)) == 0;
  }));
  ASSERT_TRUE(eventually([&] { return log_->reports().size() == before + 1; }));
  EXPECT_EQ(log_->reports().back().area, ErrorArea::sync);
}

TEST_F(FeedTest, SignInErrorsParkTheLoopUntilAReset) {
  auto mailbox = fake::seeded_mailbox(14, 50, clock_);
  mailbox->script_error("folders", ProviderError::unauthorized());
  auto demo = start_mailbox(mailbox, "parked@x.invalid");
  auto w = worker(demo.account);
  ASSERT_TRUE(eventually([&] { return current_issue(*w) == WorkerIssue::of(K::sign_in_required); }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(demo.provider->calls_of("folders"), 1u);
  EXPECT_EQ(lib::sync_status(*engine_).state.kind, SyncState::Kind::authRequired);
  lib::sync_now(*engine_, AppEvent::userRefresh);
  wait_first_sync(demo.account);
  EXPECT_EQ(log_->reports().size(), 1u);
}

// A mailbox the service cannot reach says so in the account's state, and Retry (a refresh) tries
// again at once: once the mailbox can be read, the state clears and the first sync runs.
TEST_F(FeedTest, AnUnreachableMailboxSaysSoAndARetryFindsItOnceItCanBeRead) {
  auto mailbox = fake::seeded_mailbox(16, 50, clock_);
  mailbox->script_error("folders", ProviderError::mailbox_unreachable("not on Exchange Online"));
  auto demo = start_mailbox(mailbox, "onprem@x.invalid");
  auto w = worker(demo.account);
  ASSERT_TRUE(eventually([&] { return current_issue(*w).has_value(); }));
  EXPECT_EQ(current_issue(*w), WorkerIssue::unavailable(std::string(kMailboxUnreachableText)));
  const auto status = lib::sync_status(*engine_);
  EXPECT_EQ(status.state.kind, SyncState::Kind::unavailable);
  EXPECT_EQ(status.state.text, std::string(kMailboxUnreachableText));
  EXPECT_EQ(log_->reports().at(0).code, "permanent:MailboxNotEnabledForRESTAPI");
  lib::sync_now(*engine_, AppEvent::userRefresh);
  wait_first_sync(demo.account);
  EXPECT_EQ(current_issue(*w), std::nullopt);
  EXPECT_NE(lib::sync_status(*engine_).state.kind, SyncState::Kind::unavailable);
}

TEST_F(FeedTest, AThrottledAccountSendsNoRequestUntilTheDelayPassedEvenAfterAReset) {
  auto mailbox = fake::seeded_mailbox(15, 50, clock_);
  mailbox->script_error("folders", ProviderError::throttled(40s));
  auto demo = start_mailbox(mailbox, "throttled@x.invalid");
  auto w = worker(demo.account);
  ASSERT_TRUE(eventually([&] { return current_issue(*w).has_value(); }));
  EXPECT_EQ(current_issue(*w), WorkerIssue::throttled(kNow + 40'000));
  const auto status = lib::sync_status(*engine_);
  EXPECT_EQ(status.state.kind, SyncState::Kind::throttled);
  EXPECT_EQ(status.state.retry_at_ms, kNow + 40'000);
  lib::sync_now(*engine_, AppEvent::userRefresh);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(demo.provider->calls_of("folders"), 1u);
  EXPECT_EQ(log_->reports().size(), 1u);
  EXPECT_EQ(log_->reports()[0].code, "throttled");
}

TEST_F(FeedTest, AnAccountWideFeedListsTheAccountAndResyncsAnExpiredCursor) {
  auto caps = fake::seeded_capabilities();
  caps.change_feed = ChangeFeed::PerAccount;
  auto demo = start_demo(16, 400, caps);
  wait_first_sync(demo.account);
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM message WHERE account_id = {}", demo.account)),
            static_cast<std::int64_t>(fast_window_count(*demo.mailbox)));
  EXPECT_TRUE(parse_cursor_text(cursor_of("account:fast").value_or(""))->is_done());
  const auto gone = inbox_message(demo, 0);
  demo.mailbox->lock().state.erase_silently(gone);
  demo.mailbox->script_error("account", ProviderError::cursor_expired());
  lib::sync_now(*engine_, AppEvent::userRefresh);
  ASSERT_TRUE(eventually([&] { return stored(gone) == 0; }));
  ASSERT_TRUE(eventually([&] {
    return cursor_of("account:full").has_value() && cursor_of("account:fast") == cursor_of("account:full");
  }));
  EXPECT_EQ(cursor_of("account:full"), cursor_of("account:resync-walk"));
  EXPECT_TRUE(aggregate_problems().empty());
}

// The listing phase's runs: with a deadline already past a run stores one page and ends with more
// to come; with one ahead it walks every page to the end in one run (one pipeline).
TEST_F(FeedTest, AnAccountRunWithADeadlineEndsAtTheFirstPageBoundaryPastIt) {
  hold_catch_up();
  auto caps = fake::seeded_capabilities();
  caps.change_feed = ChangeFeed::PerAccount;
  auto demo = start_demo(17, 1200, caps);
  wait_first_sync(demo.account);
  ASSERT_FALSE(cursor_of("account:full").has_value());
  auto w = worker(demo.account);
  const auto before = demo.provider->calls_of("account");
  auto one = run_on<EngineResult<bool>>(*engine_->runtime, [&] {
    return account_feed(w, true, std::nullopt, std::nullopt, true, 5, kNoPageLimit, SteadyClock::now());
  });
  ASSERT_TRUE(one) << one.error().display_text();
  EXPECT_FALSE(*one);
  EXPECT_EQ(demo.provider->calls_of("account") - before, 1u);
  const auto more = parse_cursor_text(cursor_of("account:full").value_or(""));
  ASSERT_TRUE(more && !more->is_done());

  auto rest = run_on<EngineResult<bool>>(*engine_->runtime, [&] {
    return account_feed(w, true, more->text, std::nullopt, true, 5, kNoPageLimit,
                        SteadyClock::now() + std::chrono::hours(1));
  });
  ASSERT_TRUE(rest) << rest.error().display_text();
  EXPECT_TRUE(*rest);
  EXPECT_GT(demo.provider->calls_of("account") - before, 2u);
  EXPECT_TRUE(parse_cursor_text(cursor_of("account:full").value_or(""))->is_done());
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM message WHERE account_id = {}", demo.account)),
            static_cast<std::int64_t>(message_count(*demo.mailbox)));
  EXPECT_TRUE(aggregate_problems().empty());
}

}  // namespace
}  // namespace velmorant::engine::testing
