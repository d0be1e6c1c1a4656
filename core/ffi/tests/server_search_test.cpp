/*
 * Checks searches that go past the local store to an account's mail server or people directory,
 * with a fake mailbox in the provider's place. The fixture fills a mailbox, adds it as an account
 * and waits for its first sync; a test then calls search_server or directory_search and compares
 * the outcome with the mailbox's log of operations. Trouble with one account is reported inside a
 * successful outcome, as unavailable, failed or incomplete, next to a reading of the local
 * results. What the server found is kept in the session only if no refinement came in between.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fmt/format.h>
#include <future>
#include <thread>

#include "support/core_fixture.hpp"
#include "support/eventually.hpp"
#include "velmorant/ffi/core.hpp"
#include "velmorant/ffi/search/search_session.hpp"
#include "velmorant/sync/fake_mailbox.hpp"
#include "velmorant/sync/fake_provider.hpp"
#include "velmorant/sync/service.hpp"

namespace velmorant {
namespace {

using core_testing::CoreFixture;
using core_testing::eventually;
using core_testing::kNow;
using namespace std::chrono_literals;

class ServerSearchTest : public CoreFixture {
 protected:
  // A demo mailbox of `total` messages about Zanzibar, of which the first `unread` are unread,
  // added as an account with a running worker; waits until its first sync stored them all.
  std::shared_ptr<fake::Mailbox> start(std::uint32_t total, std::uint32_t unread,
                                       std::optional<AccountCapabilities> capabilities = std::nullopt) {
    auto mailbox = std::make_shared<fake::Mailbox>(clock_, capabilities.value_or(fake::seeded_capabilities()));
    {
      // The inner block ends the lock's life before the account is added, as its worker then reads
      // from the same mailbox.
      auto locked = mailbox->lock();
      for (std::uint32_t i = 0; i < total; ++i) {
        RemoteMessage m;
        m.remote_id = fmt::format("z{:04}", i);
        m.containers = {"inbox"};
        m.subject = fmt::format("Zanzibar trip, day {}", i);
        m.snippet = "Notes from the island";
        m.sender = MailAddress{"guide@zanzibar.example", "Guide"};
        // Message 0 is the newest and no two share a date. With start(60, 10) the ten unread ones
        // are thus also the ten newest.
        m.date = kNow - static_cast<std::int64_t>(i + 1) * 3'600'000;
        m.read = i >= unread;
        locked.state.store(fake::full_message(std::move(m)));
      }
      // All three match "ann", so the directory test can tell that the third is left out for its
      // flag and not for its name. The second has no name at all.
      locked.state.people = {{"ann@directory.example", "Ann Lee", false},
                             {"anna@directory.example", std::nullopt, false},
                             {"annex@directory.example", "Hidden Annex", true}};
    }
    const std::string address = fmt::format("search-{}@{}", total, kDemoMailDomain);
    fake::register_mailbox(address, mailbox);
    auto engine = core_->sync_engine();
    EXPECT_TRUE(engine);
    auto id = lib::add_demo_account_with_provider(**engine, lib::demo_account_record(address, mailbox->capabilities()),
                                                  std::make_shared<fake::FakeProvider>(mailbox));
    EXPECT_TRUE(id) << (id ? "" : id.error().message);
    account_ = id ? *id : 0;
    // The worker syncs on its own, so without this wait a test could count local results while
    // messages are still coming in.
    EXPECT_TRUE(eventually([&] {
      return count(fmt::format("SELECT count(*) FROM message WHERE account_id = {}", account_)) ==
             static_cast<std::int64_t>(total);
    }));
    return mailbox;
  }
  std::shared_ptr<SearchSession> session(const std::string& text) {
    auto s = core_->search(account_, text, {}, 0);
    EXPECT_TRUE(s) << (s ? "" : s.error().message);
    return s ? *s : nullptr;
  }
  // Counts the logged calls of one operation. Tests use it to count pages, and a zero proves that
  // the provider was never asked, which an empty result alone would not.
  static int calls(const fake::Mailbox& mailbox, std::string_view op) {
    int n = 0;
    for (const auto& o : mailbox.operation_log()) n += o == op ? 1 : 0;
    return n;
  }

  std::int64_t account_ = 0;
};

TEST_F(ServerSearchTest, AnAccountWithoutAWorkerIsUnavailableAndTheLocalResultsStand) {
  // seed_demo only puts the account into the store; no worker runs for it, so there is nobody to
  // pass the search to.
  account_ = seed_demo();
  auto s = session("contract");
  auto outcome = core_->search_server(*s);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->unavailable, (std::vector<std::string>{"demo"}));
  EXPECT_EQ(outcome->found, 0u);
  EXPECT_TRUE(outcome->searched.empty() && outcome->failed.empty() && outcome->incomplete.empty());
  EXPECT_GT(outcome->reading.total, 0u);
  EXPECT_FALSE(outcome->reading.superseded);
}

TEST_F(ServerSearchTest, AProviderWithoutServerSearchIsNotAsked) {
  auto caps = fake::seeded_capabilities();
  // Both abilities are off, since each guards its own call: server_search the message search and
  // people_search the directory.
  caps.server_search = false;
  caps.people_search = false;
  auto mailbox = start(3, 3, caps);
  auto outcome = core_->search_server(*session("zanzibar"));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->unavailable, (std::vector<std::string>{"Demo"}));
  EXPECT_EQ(calls(*mailbox, "search_server"), 0);
  EXPECT_TRUE(core_->directory_search(account_, "ann").empty());
  EXPECT_EQ(calls(*mailbox, "search_people"), 0);
}

TEST_F(ServerSearchTest, AnOfflineProviderFailsWithItsReason) {
  auto mailbox = start(3, 3);
  mailbox->script_error("search_server", ProviderError::offline());
  auto outcome = core_->search_server(*session("zanzibar"));
  ASSERT_TRUE(outcome) << outcome.error().message;
  // The provider's error ends up as the account's entry in `failed`, with a reason fit to show,
  // while the call as a whole succeeds.
  EXPECT_EQ(outcome->failed, (std::vector<ServerSearchFailure>{{"Demo", "this computer is offline"}}));
  EXPECT_TRUE(outcome->searched.empty());
  EXPECT_EQ(outcome->found, 0u);
}

TEST_F(ServerSearchTest, SixtyResultsOfWhichFewMatchHereTakeTwoPages) {
  auto mailbox = start(60, 10);
  auto s = session("zanzibar is:unread");
  auto outcome = core_->search_server(*s);
  ASSERT_TRUE(outcome) << outcome.error().message;
  // Four calls bring 200 messages in the test below, so a page holds 50, and 60 messages need a
  // full page and one of 10.
  EXPECT_EQ(calls(*mailbox, "search_server"), 2);
  EXPECT_EQ(outcome->found, 60u);
  EXPECT_EQ(outcome->searched, (std::vector<std::string>{"Demo"}));
  EXPECT_TRUE(outcome->incomplete.empty());
  EXPECT_FALSE(outcome->reading.superseded);
  // Only the unread ones pass the query here; every found message is kept for the session.
  EXPECT_EQ(outcome->reading.total, 10u);
  EXPECT_EQ(s->snapshot().related_ids.size(), 60u);
}

TEST_F(ServerSearchTest, AServerThatKeepsPagingIsAskedFourTimesAndIsIncomplete) {
  auto mailbox = start(250, 0);
  auto outcome = core_->search_server(*session("zanzibar is:unread"));
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(calls(*mailbox, "search_server"), 4);
  // The search stops after four pages with 50 of the 250 messages unseen, hence incomplete. All
  // messages are read, so none of the 200 found passes is:unread here.
  EXPECT_EQ(outcome->found, 200u);
  EXPECT_EQ(outcome->incomplete, (std::vector<std::string>{"Demo"}));
  EXPECT_EQ(outcome->reading.total, 0u);
}

TEST_F(ServerSearchTest, ARefinementDuringTheSearchSupersedesItsReading) {
  auto mailbox = start(60, 10);
  auto s = session("zanzibar is:unread");
  // The delay keeps the server call open long enough for the refinement below to get in between.
  mailbox->set_delay(400ms);
  // search_server blocks until it is done, so it needs a thread of its own. `running` is declared
  // after `s` and `mailbox` and so is destroyed first; its destructor waits for the search, which
  // keeps both alive even if an assertion returns early.
  auto running = std::async(std::launch::async, [&] { return core_->search_server(*s); });
  // The first page has been asked for: the search copied the session before it.
  ASSERT_TRUE(eventually([&] { return calls(*mailbox, "search_server") >= 1; }));
  auto refined = s->refine("island", {}, 0);
  ASSERT_TRUE(refined);
  const auto list = s->view()->thread_ids()->ids;
  auto outcome = running.get();
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_TRUE(outcome->reading.superseded);
  EXPECT_EQ(outcome->found, 60u);
  // The messages were found for the old query, so they are counted in the outcome but not attached
  // to the new one.
  EXPECT_TRUE(s->snapshot().related_ids.empty());
  EXPECT_EQ(s->view()->thread_ids()->ids, list);
}

TEST_F(ServerSearchTest, DirectorySearchAnswersThePeopleShownAndKeepsThemAsContacts) {
  auto mailbox = start(1, 0);
  const auto found = core_->directory_search(account_, "ann");
  EXPECT_EQ(found, (std::vector<ContactMatch>{{"Ann Lee", "ann@directory.example", true},
                                              {std::nullopt, "anna@directory.example", true}}));
  // Only the two people returned were stored, not the hidden one.
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM contact WHERE account_id = {} AND source = 'directory'",
                              account_)),
            2);
  // An account id that doesn't exist gives an empty list, as this call has no way to report an
  // error.
  EXPECT_TRUE(core_->directory_search(account_ + 100, "ann").empty());
}

TEST_F(ServerSearchTest, OnARuntimeThreadTheSearchIsRefusedInsteadOfWaitingForItself) {
  start(1, 0);
  auto s = session("zanzibar");
  auto engine = *core_->sync_engine();
  // The lambda captures by reference, which holds because block_on keeps this frame in place until
  // the coroutine has ended.
  std::function<Awaitable<bool>()> inside = [&]() -> Awaitable<bool> {
    auto refused = core_->search_server(*s);
    // The mailbox does have people matching "ann", so the empty answer comes from the refusal.
    // Waiting here would hold the very thread the search may need to finish.
    co_return !refused && core_->directory_search(account_, "ann").empty();
  };
  EXPECT_EQ(engine::block_on(*engine->runtime, std::move(inside)), std::optional<bool>(true));
}

}  // namespace
}  // namespace velmorant
