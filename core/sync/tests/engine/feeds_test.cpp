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

TEST(ApplyBudget, FollowsTheWritersPace) {
  const struct {
    std::uint32_t used;
    std::chrono::nanoseconds took;
    std::uint32_t next;
  } cases[] = {
      {8, 9ms, 4},         {300, 3ms, 512}, {32, 6ms, 32},      {10, 9ms, 5},
      {32, 8ms, 32},       {32, 8'000'001ns, 16}, {32, 4ms, 32}, {1, 1ms, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} items in {} ns", c.used, c.took.count()));
    EXPECT_EQ(next_apply_budget(c.used, c.took), c.next);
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

}  // namespace
}  // namespace velmorant::engine::testing
