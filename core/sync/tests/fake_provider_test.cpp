// The demo provider's own behaviour beyond the contract suite.
#include "velmorant/sync/fake_provider.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "support/fake_fixture.hpp"

namespace velmorant::fake {
namespace {

using contract::run;
using testing::FixedClock;

constexpr std::int64_t kNow = 1'780'000'000'000;
constexpr std::int64_t kDay = 86'400'000;

class FakeProviderTest : public ::testing::Test {
 protected:
  FakeProviderTest()
      : clock_(std::make_shared<FixedClock>(kNow)), mailbox_(empty_mailbox(clock_)), provider_(mailbox_) {}

  // `count` messages in the folder, one day apart from `newest_age_days` back.
  void add(const std::string& folder, int count, std::int64_t newest_age_days = 0, const std::string& prefix = "m") {
    auto locked = mailbox_->lock();
    for (int i = 0; i < count; ++i) {
      RemoteMessage h;
      h.remote_id = prefix + std::to_string(1000 + i);
      h.containers = {folder};
      h.date = kNow - (newest_age_days + i) * kDay;
      h.snippet = "text " + h.remote_id;
      locked.state.store(full_message(std::move(h)));
    }
  }

  std::vector<std::string> ids(const std::vector<RemoteMessage>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.remote_id);
    return out;
  }

  std::shared_ptr<FixedClock> clock_;
  std::shared_ptr<Mailbox> mailbox_;
  FakeProvider provider_;
};

TEST_F(FakeProviderTest, FoldersAndTheirCursor) {
  auto first = run(provider_.folders(std::nullopt, 3)).value();
  ASSERT_EQ(first.folders.size(), 6U);
  EXPECT_EQ(first.folders[2].remote_id, "sentitems");
  EXPECT_EQ(first.folders[2].name, "Sent Items");
  EXPECT_EQ(first.next, PageCursor::done("fake:folders:1"));
  EXPECT_TRUE(first.labels.empty());
  EXPECT_TRUE(run(provider_.folders(first.next.text, 3)).value().folders.empty());
  EXPECT_EQ(run(provider_.folders(std::string("junk"), 3)).value().folders.size(), 6U);

  auto created = run(provider_.create_folder("Receipts", WritePermit::Change)).value();
  EXPECT_EQ(created, FolderCreateOutcome::created("folder_1"));
  auto after = run(provider_.folders(first.next.text, 3)).value();
  EXPECT_EQ(after.folders.size(), 7U);
  EXPECT_EQ(after.next, PageCursor::done("fake:folders:2"));

  EXPECT_EQ(run(provider_.create_folder("ARCHIVE", WritePermit::Change)).value(),
            FolderCreateOutcome::created("archive"));
  EXPECT_EQ(run(provider_.create_folder("receipts", WritePermit::Change)).value(),
            FolderCreateOutcome::created("folder_1"));
  EXPECT_EQ(run(provider_.create_folder("  ", WritePermit::Change)).value().kind,
            FolderCreateOutcome::Kind::rejected);
  EXPECT_EQ(run(provider_.folders(after.next.text, 3)).value().folders.size(), 0U);
}

TEST_F(FakeProviderTest, FastListingOf51GivesPagesOf50And1ThenTheFeed) {
  add("inbox", 51);
  add("inbox", 5, 100, "old");  // outside the 90-day window
  auto first = run(provider_.delta("inbox", false, std::nullopt, 3)).value();
  ASSERT_EQ(first.messages.size(), 50U);
  EXPECT_EQ(first.messages.front().remote_id, "m1000");  // newest first
  EXPECT_EQ(first.next.kind, PageCursor::Kind::More);
  const std::string start = std::to_string(kNow - kFastWindowMs);
  EXPECT_EQ(first.next.text, "fake:page:fast:57:50:" + start + ":inbox");
  EXPECT_EQ(first.container, "inbox");

  auto second = run(provider_.delta("inbox", false, first.next.text, 3)).value();
  EXPECT_EQ(ids(second.messages), std::vector<std::string>{"m1050"});
  EXPECT_EQ(second.next, PageCursor::done("fake:delta:fast:57:" + start + ":inbox"));

  // Right after the listing the feed is empty; a change is reported once.
  auto quiet = run(provider_.delta("inbox", false, second.next.text, 3)).value();
  EXPECT_TRUE(quiet.messages.empty());
  EXPECT_TRUE(quiet.to_locate.empty());
  ASSERT_EQ(run(provider_.apply({{"m1003", SetFlag{true}}}, WritePermit::Change)).value().size(), 1U);
  auto changed = run(provider_.delta("inbox", false, quiet.next.text, 3)).value();
  EXPECT_EQ(ids(changed.messages), std::vector<std::string>{"m1003"});
  EXPECT_EQ(changed.messages[0].flag_state, kFlagFlagged);
  // A change to a message outside the fast window is not reported in fast mode.
  ASSERT_TRUE(run(provider_.apply({{"old1000", SetRead{true}}}, WritePermit::Change)).has_value());
  EXPECT_TRUE(run(provider_.delta("inbox", false, changed.next.text, 3)).value().messages.empty());
}

TEST_F(FakeProviderTest, ChangesDuringAListingReachTheFirstFeedCall) {
  add("inbox", 60);
  auto first = run(provider_.delta("inbox", false, std::nullopt, 3)).value();
  ASSERT_TRUE(run(provider_.apply({{"m1001", SetRead{true}}}, WritePermit::Change)).has_value());
  auto second = run(provider_.delta("inbox", false, first.next.text, 3)).value();
  ASSERT_TRUE(second.next.is_done());
  auto feed = run(provider_.delta("inbox", false, second.next.text, 3)).value();
  EXPECT_EQ(ids(feed.messages), std::vector<std::string>{"m1001"});
  EXPECT_TRUE(run(provider_.delta("inbox", false, feed.next.text, 3)).value().messages.empty());
}

TEST_F(FakeProviderTest, FullListingPagesBy512) {
  add("archive", 1100);
  auto page = run(provider_.delta("archive", true, std::nullopt, 3)).value();
  EXPECT_EQ(page.messages.size(), 512U);
  EXPECT_TRUE(page.next.text.starts_with("fake:page:full:"));
  page = run(provider_.delta("archive", true, page.next.text, 3)).value();
  EXPECT_EQ(page.messages.size(), 512U);
  page = run(provider_.delta("archive", true, page.next.text, 3)).value();
  EXPECT_EQ(page.messages.size(), 76U);
  EXPECT_TRUE(page.next.is_done());
  EXPECT_TRUE(page.next.text.starts_with("fake:delta:full:"));
}

TEST_F(FakeProviderTest, MovesAreReportedToBothFolders) {
  add("inbox", 3);
  const auto inbox = run(provider_.delta("inbox", true, std::nullopt, 3)).value().next.text;
  const auto archive = run(provider_.delta("archive", true, std::nullopt, 3)).value().next.text;
  auto outcomes = run(provider_.apply({{"m1001", MoveTo{{"archive"}, {"inbox"}}},
                                       {"m1002", MoveTo{{"archive", "junkemail"}, {}}},
                                       {"m1000", SetRead{true}}},
                                      WritePermit::Change))
                      .value();
  ASSERT_EQ(outcomes.size(), 3U);
  EXPECT_EQ(outcomes[0], ApplyOutcome::applied());
  EXPECT_EQ(outcomes[1], ApplyOutcome::rejected("a move needs exactly one destination"));
  EXPECT_EQ(outcomes[2], ApplyOutcome::applied());

  auto archive_feed = run(provider_.delta("archive", true, archive, 3)).value();
  EXPECT_EQ(ids(archive_feed.messages), std::vector<std::string>{"m1001"});
  auto inbox_feed = run(provider_.delta("inbox", true, inbox, 3)).value();
  EXPECT_EQ(inbox_feed.to_locate, std::vector<std::string>{"m1001"});
  EXPECT_EQ(ids(inbox_feed.messages), std::vector<std::string>{"m1000"});
  auto where = run(provider_.locate({"m1001"}, 3)).value();
  EXPECT_EQ(where.at(0).containers, std::vector<std::string>{"archive"});

  // Back to the Inbox: reported there again and no longer to be located.
  ASSERT_TRUE(run(provider_.apply({{"m1001", MoveTo{{"inbox"}, {"archive"}}}}, WritePermit::Change)).has_value());
  auto back = run(provider_.delta("inbox", true, inbox, 3)).value();
  EXPECT_EQ(ids(back.messages), (std::vector<std::string>{"m1000", "m1001"}));
  EXPECT_TRUE(back.to_locate.empty());
}

TEST_F(FakeProviderTest, AccountFeedListsThenReportsChanges) {
  add("inbox", 120);
  auto first = run(provider_.account(false, std::nullopt, 3)).value();
  EXPECT_EQ(first.to_fetch.size(), 50U);
  EXPECT_TRUE(first.messages.empty());
  ASSERT_TRUE(first.live_cursor.has_value());
  EXPECT_TRUE(first.live_cursor->ends_with(":@account"));
  auto second = run(provider_.account(false, first.next.text, 3)).value();
  EXPECT_EQ(second.to_fetch.size(), 41U);  // 91 days in the window; later fast pages hold up to 100
  ASSERT_TRUE(second.next.is_done());
  EXPECT_EQ(second.next.text, *first.live_cursor);

  ASSERT_TRUE(run(provider_.apply({{"m1004", SetRead{true}}}, WritePermit::Change)).has_value());
  add("inbox", 1, 0, "new");
  {
    auto locked = mailbox_->lock();
    remove_message(locked.state, "m1010");
  }
  auto feed = run(provider_.account(false, second.next.text, 3)).value();
  EXPECT_EQ(ids(feed.messages), std::vector<std::string>{"new1000"});
  ASSERT_EQ(feed.updates.size(), 1U);
  EXPECT_EQ(feed.updates[0].remote_id, "m1004");
  EXPECT_EQ(feed.updates[0].read, true);
  EXPECT_EQ(feed.updates[0].containers, std::vector<std::string>{"inbox"});
  EXPECT_EQ(feed.removed, std::vector<std::string>{"m1010"});
  EXPECT_TRUE(run(provider_.account(false, feed.next.text, 3)).value().updates.empty());
}

TEST_F(FakeProviderTest, CategoriesByName) {
  const auto change = [&](LabelChange c) { return run(provider_.change_label(std::move(c), WritePermit::Change)).value(); };
  EXPECT_EQ(change(CreateLabel{"Travel", LabelColour::sky}), LabelChangeOutcome::created("Travel"));
  EXPECT_EQ(change(CreateLabel{"Travel", std::nullopt}), LabelChangeOutcome::rejected("name taken"));
  EXPECT_EQ(change(RenameLabel{"Travel", "Trips"}), LabelChangeOutcome::rejected("a category can't be renamed"));
  EXPECT_EQ(change(RenameLabel{"Nope", "Trips"}), LabelChangeOutcome::gone());
  EXPECT_EQ(change(RecolourLabel{"Travel", "Travel", LabelColour::red}), LabelChangeOutcome::done());
  EXPECT_EQ(change(RecolourLabel{"Nope", "Nope", LabelColour::red}), LabelChangeOutcome::gone());
  {
    auto locked = mailbox_->lock();
    ASSERT_EQ(locked.state.categories.size(), 1U);
    EXPECT_EQ(locked.state.categories[0].colour, LabelColour::red);
  }
  EXPECT_EQ(change(DeleteLabel{"Travel", "Travel"}), LabelChangeOutcome::done());
  EXPECT_EQ(change(DeleteLabel{"Travel", "Travel"}), LabelChangeOutcome::gone());
  const auto blocked = run(provider_.change_label(CreateLabel{"X", std::nullopt}, WritePermit::Send));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), ProviderError::blocked("changing categories"));
}

TEST_F(FakeProviderTest, DraftsFollowEverySaveAndTheSend) {
  OutgoingDraft d;
  d.subject = "Plans";
  d.to = {{"friend@example.org", "Friend"}};
  TextBlock block;
  TextRun text;
  text.text = "First  words\nof the draft";
  block.spans.push_back(text);
  d.document.blocks.push_back(block);
  const auto drafts_cursor = run(provider_.delta("drafts", true, std::nullopt, 3)).value().next.text;

  auto saved = run(provider_.save_draft(DraftSave{d, {}, {}, {}}, WritePermit::Change)).value();
  EXPECT_EQ(saved.handle, (DraftHandle{"fake-draft-1", "fake-draft-1"}));
  auto feed = run(provider_.delta("drafts", true, drafts_cursor, 3)).value();
  ASSERT_EQ(feed.messages.size(), 1U);
  const RemoteMessage& shown = feed.messages[0];
  EXPECT_EQ(shown.remote_id, "fake-draft-1");
  EXPECT_TRUE(shown.draft);
  EXPECT_TRUE(shown.read);
  EXPECT_EQ(shown.subject, "Plans");
  EXPECT_EQ(shown.recipients, d.to);
  EXPECT_EQ(shown.snippet, "First words of the draft");
  EXPECT_EQ(shown.date, kNow);

  clock_->set(kNow + 60'000);
  d.subject = "Plans, revised";
  auto again = run(provider_.save_draft(DraftSave{d, {}, saved.handle, {}}, WritePermit::Change)).value();
  EXPECT_EQ(again.handle, saved.handle);
  auto revised = run(provider_.delta("drafts", true, feed.next.text, 3)).value();
  ASSERT_EQ(revised.messages.size(), 1U);
  EXPECT_EQ(revised.messages[0].subject, "Plans, revised");
  EXPECT_EQ(revised.messages[0].date, kNow + 60'000);

  EXPECT_EQ(run(provider_.send_state(saved.handle, std::nullopt)).value(), SendState::not_sent());
  clock_->set(kNow + 120'000);
  EXPECT_EQ(run(provider_.send_draft(saved.handle, std::nullopt, WritePermit::Send)).value(), "fake-draft-1");
  EXPECT_EQ(run(provider_.send_state(saved.handle, std::nullopt)).value(), SendState::sent("fake-draft-1"));
  auto after_send = run(provider_.delta("drafts", true, revised.next.text, 3)).value();
  EXPECT_EQ(after_send.to_locate, std::vector<std::string>{"fake-draft-1"});
  auto where = run(provider_.messages({"fake-draft-1"}, 3)).value();
  ASSERT_EQ(where.size(), 1U);
  EXPECT_EQ(where[0].containers, std::vector<std::string>{"sentitems"});
  EXPECT_EQ(where[0].date, kNow + 120'000);
  EXPECT_FALSE(where[0].draft);

  EXPECT_EQ(run(provider_.send_state(DraftHandle{"never", "never"}, std::nullopt)).value(), SendState::unknown());

  auto other = run(provider_.save_draft(DraftSave{d, {}, {}, {}}, WritePermit::Change)).value();
  EXPECT_EQ(other.handle.draft_id, "fake-draft-4");  // the counter moves on every save and send
  ASSERT_TRUE(run(provider_.delete_draft(other.handle.draft_id, WritePermit::Change)).has_value());
  EXPECT_TRUE(run(provider_.messages({"fake-draft-4"}, 3)).value().empty());
  ASSERT_TRUE(run(provider_.delete_draft("unknown", WritePermit::Change)).has_value());
}

TEST_F(FakeProviderTest, SizesSearchesAndScopes) {
  add("inbox", 4);
  add("archive", 3, 0, "a");
  EXPECT_EQ(run(provider_.size({}, 5)).value(), 7U);
  EXPECT_EQ(run(provider_.size({"inbox", "archive", "inbox"}, 5)).value(), 7U);
  EXPECT_EQ(run(provider_.size({"junkemail"}, 5)).value(), 0U);
  EXPECT_TRUE(run(provider_.search_people("a", 8, 2)).value().empty());
  EXPECT_EQ(provider_.scopes(false), std::vector<std::string>{"Mail.ReadWrite"});
  EXPECT_EQ(provider_.scopes(true), std::vector<std::string>{"Mail.Send"});
  EXPECT_EQ(provider_.push_source(), nullptr);
  EXPECT_EQ(provider_.claims_challenge(), std::nullopt);
  EXPECT_EQ(provider_.capabilities(), seeded_capabilities());

  SearchQuery q;
  auto page = run(provider_.search_server(q, std::nullopt, 3, 2)).value();
  EXPECT_EQ(ids(page.messages), (std::vector<std::string>{"a1000", "m1000", "a1001"}));
  EXPECT_EQ(page.next_page, "3");
  EXPECT_EQ(page.unapplied, (std::vector<std::uint8_t>{6, 8, 9, 10}));
  page = run(provider_.search_server(q, std::string("6"), 3, 2)).value();
  EXPECT_EQ(ids(page.messages), std::vector<std::string>{"m1003"});
  EXPECT_FALSE(page.next_page.has_value());
  EXPECT_EQ(run(provider_.search_server(q, std::string("junk"), 2, 2)).value().next_page, "2");
  mailbox_->set_full_detail(true);
  q.folder = ContainerRole::archive;
  page = run(provider_.search_server(q, std::nullopt, 50, 2)).value();
  EXPECT_TRUE(page.unapplied.empty());
  EXPECT_EQ(page.messages.size(), 3U);
  EXPECT_TRUE(run(provider_.messages({"a1000"}, 3)).value().at(0).headers.has_value());
}

TEST_F(FakeProviderTest, BadCursorsAreReportedPerPair) {
  add("inbox", 2);
  const auto good = run(provider_.delta("inbox", true, std::nullopt, 3)).value().next.text;
  const auto three_parts = run(provider_.delta("inbox", true, std::string("fake:delta:full"), 3));
  ASSERT_FALSE(three_parts.has_value());
  EXPECT_EQ(three_parts.error(), ProviderError::permanent("badCursor", "fake:delta:full"));
  auto results = run(provider_.poll({{"inbox", good}, {"inbox", "fake:page:x"}, {"archive", good}}, 3)).value();
  ASSERT_EQ(results.size(), 3U);
  EXPECT_TRUE(results[0].has_value());
  EXPECT_EQ(results[1].error().code, "badCursor");
  ASSERT_TRUE(results[2].has_value());
  EXPECT_EQ(results[2]->container, "archive");
  const auto account = run(provider_.account(false, std::string("fake:delta:fast:1"), 3));
  ASSERT_FALSE(account.has_value());
  EXPECT_EQ(account.error().code, "badCursor");
}

TEST_F(FakeProviderTest, TestHooks) {
  add("inbox", 3);
  mailbox_->script_error("bodies", ProviderError::offline());
  mailbox_->script_error("bodies", ProviderError::throttled(std::chrono::seconds(2)));
  EXPECT_EQ(run(provider_.bodies({"m1000"}, 4)).error(), ProviderError::offline());
  EXPECT_EQ(run(provider_.bodies({"m1000"}, 4)).error(), ProviderError::throttled(std::chrono::seconds(2)));
  EXPECT_EQ(run(provider_.bodies({"m1000"}, 4)).value().size(), 1U);
  mailbox_->refuse_body("m1001");
  EXPECT_EQ(run(provider_.bodies({"m1000", "m1001", "m1002"}, 4)).value().size(), 2U);
  mailbox_->override_size(std::nullopt);
  EXPECT_EQ(run(provider_.size({}, 5)).value(), std::nullopt);
  EXPECT_EQ(run(provider_.size({}, 5)).value(), 3U);
  mailbox_->override_send_state(SendState::unknown());
  EXPECT_EQ(run(provider_.send_state(DraftHandle{"m1000", "m1000"}, std::nullopt)).value(), SendState::unknown());
  // A refused write is refused before the hooks: not logged.
  const auto log_size = mailbox_->operation_log().size();
  EXPECT_FALSE(run(provider_.apply({}, WritePermit::Send)).has_value());
  EXPECT_EQ(mailbox_->operation_log().size(), log_size);
  const auto log = mailbox_->operation_log();
  EXPECT_EQ(log.front(), "bodies");
  EXPECT_EQ(log.back(), "send_state");

  // Several folders per message, and renamable categories.
  mailbox_->set_multi_folder(true);
  ASSERT_TRUE(run(provider_.apply({{"m1000", MoveTo{{"archive", "junkemail"}, {}}}}, WritePermit::Change)).has_value());
  EXPECT_EQ(run(provider_.locate({"m1000"}, 3)).value().at(0).containers,
            (std::vector<std::string>{"inbox", "archive", "junkemail"}));
  EXPECT_EQ(run(provider_.size({"inbox", "archive"}, 5)).value(), 3U);
  ASSERT_TRUE(run(provider_.change_label(CreateLabel{"A", std::nullopt}, WritePermit::Change)).has_value());
  EXPECT_EQ(run(provider_.change_label(RenameLabel{"A", "B"}, WritePermit::Change)).value(), LabelChangeOutcome::done());
}

TEST_F(FakeProviderTest, TheDelayWaitsOnTheRuntimeTimer) {
  mailbox_->set_delay(std::chrono::milliseconds(30));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(run(provider_.locate({"x"}, 3)).has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(30));
}

TEST_F(FakeProviderTest, ServesAHundredThousandMessages) {
  add("inbox", 100'000);
  auto first = run(provider_.delta("inbox", true, std::nullopt, 3)).value();
  EXPECT_EQ(first.messages.size(), 512U);
  // A page deep in the folder, and a feed that finds one change among them.
  const std::string deep = "fake:page:full:100001:99840:" + std::to_string(kNow - kFastWindowMs) + ":inbox";
  auto page = run(provider_.delta("inbox", true, deep, 3)).value();
  EXPECT_EQ(page.messages.size(), 160U);
  EXPECT_EQ(page.messages.back().remote_id, "m100999");
  ASSERT_TRUE(run(provider_.apply({{"m50000", SetRead{true}}}, WritePermit::Change)).has_value());
  auto feed = run(provider_.delta("inbox", true, page.next.text, 3)).value();
  EXPECT_EQ(ids(feed.messages), std::vector<std::string>{"m50000"});
}

}  // namespace
}  // namespace velmorant::fake
