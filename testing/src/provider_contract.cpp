#include "velmorant/testing/provider_contract.hpp"

#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <future>
#include <set>
#include <thread>

namespace velmorant::contract {
namespace {

constexpr std::int64_t kNow = 1'780'000'000'000;  // a fixed clock for every provider under test
constexpr std::int64_t kHour = 3'600'000;
constexpr RequestClass kClass = 3;

bool has(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// Ids a feed page mentions (records or updates).
std::vector<std::string> mentioned(const ContainerPage& page) {
  std::vector<std::string> ids;
  for (const auto& m : page.messages) ids.push_back(m.remote_id);
  for (const auto& u : page.updates) ids.push_back(u.remote_id);
  return ids;
}

}  // namespace

OutgoingDraft plain_draft(std::string subject, std::string text) {
  OutgoingDraft d;
  d.to = {{"friend@example.org", "A Friend"}};
  d.subject = std::move(subject);
  TextBlock block;
  TextRun run;
  run.text = std::move(text);
  block.spans.push_back(std::move(run));
  d.document.blocks.push_back(std::move(block));
  return d;
}

SmallMailbox standard_mailbox() {
  SmallMailbox box;
  box.now_ms = kNow;
  box.folders = {
      {"inbox", "Inbox", std::nullopt, ContainerRole::inbox},
      {"archive", "Archive", std::nullopt, ContainerRole::archive},
      {"sentitems", "Sent Items", std::nullopt, ContainerRole::sent},
      {"drafts", "Drafts", std::nullopt, ContainerRole::drafts},
      {"deleteditems", "Deleted Items", std::nullopt, ContainerRole::trash},
      {"junkemail", "Junk Email", std::nullopt, ContainerRole::junk},
  };
  const MailAddress me{"me@example.org", "Me"};
  for (int i = 0; i < 63; ++i) {
    MailboxMessage m;
    const bool inbox = i < 60;
    m.header.remote_id = "msg-" + std::to_string(100 + i);
    m.header.containers = {inbox ? "inbox" : "archive"};
    m.header.message_id = "<" + std::to_string(i) + "@example.org>";
    m.header.sender = MailAddress{"sender" + std::to_string(i % 7) + "@example.org", "Sender " + std::to_string(i % 7)};
    m.header.recipients = {me};
    m.header.subject = "Subject " + std::to_string(i);
    m.header.snippet = "Text of message " + std::to_string(i);
    m.header.date = kNow - (i + 1) * 10 * kHour;
    m.header.read = !inbox;
    m.html = "<p>" + m.header.snippet + "</p>";
    m.headers.to = {me};
    if (i == 0) {
      m.header.has_attachments = true;
      m.attachments.push_back({{"att-1", "plan.pdf", "application/pdf", 4, std::nullopt, false}, {'%', 'P', 'D', 'F'}});
      m.attachments.push_back({{"att-2", "logo.png", "image/png", 3, std::string("logo@example.org"), true}, {1, 2, 3}});
    }
    box.messages.push_back(std::move(m));
  }
  return box;
}

std::string ProviderContract::folder(ContainerRole role) const {
  for (const auto& f : provider_folders_) {
    if (f.role == role) return f.remote_id;
  }
  if (role == ContainerRole::archive && provider_->capabilities().membership == Membership::Multi) return {};
  for (const auto& f : mailbox_.folders) {
    if (f.role == role) return f.remote_id;
  }
  ADD_FAILURE() << "no folder with that role";
  return {};
}

bool ProviderContract::account_feed() const {
  return provider_->capabilities().change_feed == ChangeFeed::PerAccount;
}

bool ProviderContract::archived(const std::vector<std::string>& containers) const {
  const std::string archive = folder(ContainerRole::archive);
  if (!archive.empty()) return has(containers, archive);
  return !has(containers, folder(ContainerRole::inbox));
}

ProviderResult<ProviderContract::FeedStep> ProviderContract::feed(const std::string& folder_id, bool full,
                                                                  const std::string& cursor) {
  FeedStep step;
  if (account_feed()) {
    auto page = run(provider_->account(full, cursor, kClass));
    if (!page) return std::unexpected(page.error());
    for (const auto& m : page->messages) step.mentioned.push_back(m.remote_id);
    for (const auto& u : page->updates) step.mentioned.push_back(u.remote_id);
    step.mentioned.insert(step.mentioned.end(), page->to_fetch.begin(), page->to_fetch.end());
    step.mentioned.insert(step.mentioned.end(), page->removed.begin(), page->removed.end());
    step.next = page->next;
    return step;
  }
  auto page = run(provider_->delta(folder_id, full, cursor, kClass));
  if (!page) return std::unexpected(page.error());
  step.mentioned = mentioned(*page);
  step.next = page->next;
  return step;
}

ProviderContract::Listing ProviderContract::list_folder(const std::string& folder_id, bool full) {
  Listing out;
  std::optional<std::string> cursor;
  if (account_feed()) {
    // The account's listing, then where each listed message is.
    std::vector<std::string> all;
    for (int guard = 0; guard < 1000; ++guard) {
      auto page = run(provider_->account(full, cursor, kClass));
      if (!page) {
        ADD_FAILURE() << "listing failed: " << page.error().display_text();
        return out;
      }
      ++out.pages;
      for (const auto& m : page->messages) all.push_back(m.remote_id);
      all.insert(all.end(), page->to_fetch.begin(), page->to_fetch.end());
      if (page->next.is_done()) {
        out.feed_cursor = page->next.text;
        break;
      }
      cursor = page->next.text;
    }
    auto where = run(provider_->locate(all, kClass));
    if (!where) {
      ADD_FAILURE() << "locate failed: " << where.error().display_text();
      return out;
    }
    for (const auto& u : *where) {
      if (u.containers && (folder_id.empty() ? archived(*u.containers) : has(*u.containers, folder_id)))
        out.ids.push_back(u.remote_id);
    }
    return out;
  }
  for (int guard = 0; guard < 1000; ++guard) {
    auto page = run(provider_->delta(folder_id, full, cursor, kClass));
    if (!page) {
      ADD_FAILURE() << "listing failed: " << page.error().display_text();
      return out;
    }
    ++out.pages;
    for (const auto& m : page->messages) out.ids.push_back(m.remote_id);
    if (page->next.is_done()) {
      out.feed_cursor = page->next.text;
      return out;
    }
    cursor = page->next.text;
  }
  ADD_FAILURE() << "the listing never ended";
  return out;
}

TEST_P(ProviderContract, ListingPagesToDoneAndTheFeedThenGivesOnlyLaterChanges) {
  const std::string inbox = folder(ContainerRole::inbox);
  const Listing listing = list_folder(inbox, false);
  EXPECT_GE(listing.pages, 2);
  std::set<std::string> unique(listing.ids.begin(), listing.ids.end());
  EXPECT_EQ(unique.size(), listing.ids.size()) << "a message was listed twice";
  EXPECT_EQ(unique.size(), 60U);

  // Nothing changed since the listing: the feed is empty.
  auto quiet = feed(inbox, false, listing.feed_cursor);
  ASSERT_TRUE(quiet.has_value()) << quiet.error().display_text();
  EXPECT_TRUE(quiet->mentioned.empty());
  EXPECT_TRUE(quiet->next.is_done());

  // One change after it: the feed names exactly that message, and the next call nothing.
  auto applied = run(provider_->apply({{"msg-105", SetRead{true}}}, WritePermit::Change));
  ASSERT_TRUE(applied.has_value()) << applied.error().display_text();
  auto changed = feed(inbox, false, quiet->next.text);
  ASSERT_TRUE(changed.has_value()) << changed.error().display_text();
  EXPECT_EQ(changed->mentioned, std::vector<std::string>{"msg-105"});
  auto after = feed(inbox, false, changed->next.text);
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->mentioned.empty());
}

TEST_P(ProviderContract, GarbageCursorsFailCleanly) {
  const std::string inbox = folder(ContainerRole::inbox);
  for (const std::string& cursor :
       std::vector<std::string>{"", "garbage", "::::::::", std::string(5000, ':'), "\xff\xfe", "fake:page:x"}) {
    auto page = feed(inbox, false, cursor);
    ASSERT_FALSE(page.has_value()) << "cursor " << cursor;
    const auto kind = page.error().kind;
    EXPECT_TRUE(kind == ProviderError::Kind::Permanent || kind == ProviderError::Kind::CursorExpired)
        << page.error().display_text();
  }
}

TEST_P(ProviderContract, PollAnswersOnePerPairInOrder) {
  const std::string inbox = folder(ContainerRole::inbox);
  const std::string archive = folder(ContainerRole::archive);
  if (account_feed()) {
    // One account-wide feed: the per-folder feeds are refused, whatever they are given.
    auto refused = run(provider_->poll({{inbox, "x"}}, kClass));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, ProviderError::Kind::Permanent);
    return;
  }
  const Listing a = list_folder(inbox, false);
  const Listing b = list_folder(archive, false);
  auto results = run(provider_->poll({{inbox, a.feed_cursor}, {archive, "garbage"}, {archive, b.feed_cursor}}, kClass));
  ASSERT_TRUE(results.has_value()) << results.error().display_text();
  ASSERT_EQ(results->size(), 3U);
  ASSERT_TRUE((*results)[0].has_value());
  EXPECT_EQ((*results)[0]->container, inbox);
  EXPECT_FALSE((*results)[1].has_value());
  ASSERT_TRUE((*results)[2].has_value());
  EXPECT_EQ((*results)[2]->container, archive);

  auto none = run(provider_->poll({}, kClass));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_P(ProviderContract, LocateAnswersEveryAskedIdAndNoFoldersForOneThatIsGone) {
  auto found = run(provider_->locate({"msg-101", "no-such-message", "msg-161"}, kClass));
  ASSERT_TRUE(found.has_value()) << found.error().display_text();
  ASSERT_EQ(found->size(), 3U);
  EXPECT_EQ((*found)[0].remote_id, "msg-101");
  ASSERT_TRUE((*found)[0].containers.has_value());
  EXPECT_TRUE(has(*(*found)[0].containers, folder(ContainerRole::inbox)));
  EXPECT_EQ((*found)[1], (MessageUpdate{"no-such-message", {}, {}, {}, {}, {}}));
  ASSERT_TRUE((*found)[2].containers.has_value());
  EXPECT_TRUE(archived(*(*found)[2].containers));
}

TEST_P(ProviderContract, BodiesHeadersAndAttachmentsSkipWhatIsGone) {
  auto bodies = run(provider_->bodies({"msg-100", "msg-101", "gone", "msg-102", "msg-103"}, 2));
  ASSERT_TRUE(bodies.has_value()) << bodies.error().display_text();
  ASSERT_EQ(bodies->size(), 4U);
  std::vector<std::string> ids;
  for (const auto& b : *bodies) ids.push_back(b.remote_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"msg-100", "msg-101", "msg-102", "msg-103"}));
  const MessageBody& first = bodies->front();
  EXPECT_NE(first.content.find("Text of message 0"), std::string::npos);
  ASSERT_EQ(first.attachments.size(), 2U);
  EXPECT_EQ(first.attachments[0].filename, "plan.pdf");
  EXPECT_TRUE(first.attachments[1].is_inline);

  auto bytes = run(provider_->attachment("msg-100", first.attachments[0].remote_id, 2));
  ASSERT_TRUE(bytes.has_value()) << bytes.error().display_text();
  EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{'%', 'P', 'D', 'F'}));
  auto missing = run(provider_->attachment("msg-100", "no-such-part", 2));
  ASSERT_FALSE(missing.has_value());
  // Streamed, the same bytes reach the sink.
  auto kept = std::make_shared<HeldBytes>();
  auto streamed = run(provider_->attachment_to("msg-100", first.attachments[0].remote_id, kept, 2));
  ASSERT_TRUE(streamed.has_value()) << streamed.error().display_text();
  EXPECT_EQ(*streamed, 4U);
  EXPECT_EQ(kept->bytes, *bytes);

  auto headers = run(provider_->headers({"gone", "msg-102"}, 5));
  ASSERT_TRUE(headers.has_value());
  ASSERT_EQ(headers->size(), 1U);
  EXPECT_EQ(headers->front().remote_id, "msg-102");
}

TEST_P(ProviderContract, EmptyIdListsGiveEmptyAnswers) {
  EXPECT_TRUE(run(provider_->locate({}, kClass)).value().empty());
  EXPECT_TRUE(run(provider_->messages({}, kClass)).value().empty());
  EXPECT_TRUE(run(provider_->bodies({}, kClass)).value().empty());
  EXPECT_TRUE(run(provider_->headers({}, kClass)).value().empty());
  EXPECT_TRUE(run(provider_->apply({}, WritePermit::Change)).value().empty());
}

TEST_P(ProviderContract, OutcomesPairWithTheirChangesByPosition) {
  const auto archive_move = [&] {
    const std::string archive = folder(ContainerRole::archive);
    std::vector<std::string> to;
    if (!archive.empty()) to.push_back(archive);
    return MoveTo{to, {folder(ContainerRole::inbox)}};
  };
  auto outcomes = run(provider_->apply({{"msg-110", SetRead{true}},
                                        {"no-such-message", SetFlag{true}},
                                        {"msg-111", SetFlag{true}},
                                        {"msg-112", archive_move()}},
                                       WritePermit::Change));
  ASSERT_TRUE(outcomes.has_value()) << outcomes.error().display_text();
  ASSERT_EQ(outcomes->size(), 4U);
  EXPECT_EQ((*outcomes)[0].kind, ApplyOutcome::Kind::applied);
  EXPECT_EQ((*outcomes)[1].kind, ApplyOutcome::Kind::gone);
  EXPECT_EQ((*outcomes)[2].kind, ApplyOutcome::Kind::applied);
  EXPECT_EQ((*outcomes)[3].kind, ApplyOutcome::Kind::applied);
  auto where = run(provider_->locate({"msg-112"}, kClass));
  ASSERT_TRUE(where.has_value());
  EXPECT_TRUE(archived(where->at(0).containers.value()));
}

TEST_P(ProviderContract, WritesWithoutTheirPermitAreBlockedAndChangeNothing) {
  const std::string inbox = folder(ContainerRole::inbox);
  const Listing listing = list_folder(inbox, true);
  const auto blocked = [](const auto& result) {
    return !result.has_value() && result.error().kind == ProviderError::Kind::Blocked;
  };
  EXPECT_TRUE(blocked(run(provider_->apply({{"msg-120", SetRead{true}}}, WritePermit::Send))));
  EXPECT_TRUE(blocked(run(provider_->apply({}, WritePermit::Send))));
  EXPECT_TRUE(blocked(run(provider_->change_label(CreateLabel{"Blocked", std::nullopt}, WritePermit::Send))));
  EXPECT_TRUE(blocked(run(provider_->save_draft(DraftSave{plain_draft("Blocked", "no"), {}, {}, {}}, WritePermit::Send))));
  EXPECT_TRUE(blocked(run(provider_->delete_draft("any", WritePermit::Send))));
  EXPECT_TRUE(blocked(run(provider_->send_draft(DraftHandle{"any", "any"}, std::nullopt, WritePermit::Change))));
  if (provider_->capabilities().create_folders) {
    EXPECT_TRUE(blocked(run(provider_->create_folder("Blocked", WritePermit::Send))));
  }
  const auto text = run(provider_->send_draft(DraftHandle{"any", "any"}, std::nullopt, WritePermit::Change)).error();
  EXPECT_EQ(text.display_text(), "not permitted: sending mail");

  auto after = feed(inbox, true, listing.feed_cursor);
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->mentioned.empty()) << "a refused write changed the folder";
  auto folders = run(provider_->folders(std::nullopt, kClass));
  ASSERT_TRUE(folders.has_value());
  for (const auto& f : folders->folders) EXPECT_NE(f.name, "Blocked");
}

TEST_P(ProviderContract, SaveDraftCreatesThenReplacesAndSendStateFollowsTheSend) {
  auto first = run(provider_->save_draft(DraftSave{plain_draft("Plans", "first text"), {}, {}, {}}, WritePermit::Change));
  ASSERT_TRUE(first.has_value()) << first.error().display_text();
  EXPECT_FALSE(first->handle.draft_id.empty());
  EXPECT_FALSE(first->error.has_value());

  DraftSave again{plain_draft("Plans, revised", "second text"), {}, first->handle, first->state};
  auto second = run(provider_->save_draft(std::move(again), WritePermit::Change));
  ASSERT_TRUE(second.has_value()) << second.error().display_text();
  EXPECT_EQ(second->handle.draft_id, first->handle.draft_id);

  // The drafts folder holds the draft's message once.
  const Listing drafts = list_folder(folder(ContainerRole::drafts), true);
  if (second->handle.message_id) {
    EXPECT_EQ(std::count(drafts.ids.begin(), drafts.ids.end(), *second->handle.message_id), 1);
  }
  auto before = run(provider_->send_state(second->handle, second->state));
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->kind, SendState::Kind::not_sent);

  auto sent = run(provider_->send_draft(second->handle, std::nullopt, WritePermit::Send));
  ASSERT_TRUE(sent.has_value()) << sent.error().display_text();
  auto state = run(provider_->send_state(second->handle, second->state));
  ASSERT_TRUE(state.has_value()) << state.error().display_text();
  EXPECT_EQ(state->kind, SendState::Kind::sent);
  if (sent->has_value()) {
    EXPECT_EQ(state->remote_id, **sent);
  }
}

TEST_P(ProviderContract, SizeOfNoFoldersCountsTheWholeAccountWhenTold) {
  auto all = run(provider_->size({}, 5));
  ASSERT_TRUE(all.has_value()) << all.error().display_text();
  if (all->has_value()) {
    EXPECT_EQ(**all, mailbox_.messages.size());
  }
  auto inbox = run(provider_->size({folder(ContainerRole::inbox)}, 5));
  ASSERT_TRUE(inbox.has_value());
  if (inbox->has_value()) {
    EXPECT_EQ(**inbox, 60U);
  }
}

TEST_P(ProviderContract, ScopesAreOneEntryEach) {
  EXPECT_EQ(provider_->scopes(false).size(), 1U);
  EXPECT_EQ(provider_->scopes(true).size(), 1U);
  if (!provider_->capabilities().create_folders) {
    auto outcome = run(provider_->create_folder("New", WritePermit::Change));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->kind, FolderCreateOutcome::Kind::rejected);
  }
}

namespace {

using Flow = boost::asio::awaitable<bool>;

Flow reads(std::shared_ptr<Provider> p, std::string inbox, std::string cursor, std::string id) {
  // Argument lists are built before each await (g++ 12 cannot keep a braced list's array across one).
  const std::vector<std::string> ids{id};
  const std::vector<FolderCursor> pairs{FolderCursor{inbox, cursor}};
  const bool account_feed = p->capabilities().change_feed == ChangeFeed::PerAccount;
  auto a = co_await p->folders(std::nullopt, 3);
  // A provider with one account-wide feed follows it where others follow a folder's.
  bool b = true;
  bool c = true;
  if (account_feed) {
    b = (co_await p->account(false, std::nullopt, 3)).has_value();
    c = (co_await p->account(false, cursor, 3)).has_value();
  } else {
    b = (co_await p->delta(inbox, false, std::nullopt, 3)).has_value();
    c = (co_await p->poll(pairs, 3)).has_value();
  }
  auto d = co_await p->locate(ids, 3);
  auto e = co_await p->messages(ids, 5);
  // Arguments are named before the co_await: g++ 12 destroys temporaries made inside one twice.
  const std::vector<std::string> no_containers;
  const std::string message = "msg-100";
  const std::string part = "att-1";
  const std::string person = "a";
  const SearchQuery query;
  auto f = co_await p->size(no_containers, 5);
  auto g = co_await p->bodies(ids, 4);
  auto h = co_await p->headers(ids, 5);
  auto i = co_await p->attachment(message, part, 2);
  auto j = co_await p->search_people(person, 8, 2);
  auto k = co_await p->search_server(query, std::nullopt, 50, 2);
  (void)co_await p->account(false, std::nullopt, 3);  // a per-folder provider may refuse it
  co_return a && b && c && d && e && f && g && h && i && j && k;
}

Flow changes(std::shared_ptr<Provider> p, std::string to, std::string from, std::string id, int round) {
  const std::vector<MessageChange> states{MessageChange{id, SetRead{round % 2 == 0}},
                                          MessageChange{id, SetFlag{round % 3 == 0}}};
  const std::vector<MessageChange> moves{MessageChange{id, MoveTo{std::vector<std::string>{to}, std::vector<std::string>{from}}}};
  const LabelChange label = CreateLabel{"Tag " + std::to_string(round), std::nullopt};
  const std::string name = "Folder " + std::to_string(round % 2);
  auto a = co_await p->apply(states, WritePermit::Change);
  auto b = co_await p->apply(moves, WritePermit::Change);
  auto c = co_await p->change_label(label, WritePermit::Change);
  auto d = co_await p->create_folder(name, WritePermit::Change);
  co_return a && b && c && d;
}

Flow drafts(std::shared_ptr<Provider> p, int round) {
  const DraftSave first{plain_draft("Concurrent " + std::to_string(round), "text"), {}, {}, {}};
  const DraftSave second{plain_draft("Deleted", "text"), {}, {}, {}};
  auto saved = co_await p->save_draft(first, WritePermit::Change);
  if (!saved) co_return false;
  auto state = co_await p->send_state(saved->handle, saved->state);
  auto sent = co_await p->send_draft(saved->handle, std::nullopt, WritePermit::Send);
  auto other = co_await p->save_draft(second, WritePermit::Change);
  if (!other) co_return false;
  auto deleted = co_await p->delete_draft(other->handle.draft_id, WritePermit::Change);
  co_return state && sent && deleted;
}

}  // namespace

// Every operation from two runtime threads at once, many times over.
TEST_P(ProviderContract, EveryOperationRunsFromTwoThreadsAtOnce) {
  const std::string inbox = folder(ContainerRole::inbox);
  const std::string archive = folder(ContainerRole::archive);
  const Listing listing = list_folder(inbox, false);
  boost::asio::thread_pool pool(2);
  std::vector<std::future<bool>> done;
  for (int round = 0; round < 8; ++round) {
    const std::string id = "msg-1" + std::to_string(10 + round);
    done.push_back(boost::asio::co_spawn(pool, reads(provider_, inbox, listing.feed_cursor, id), boost::asio::use_future));
    done.push_back(boost::asio::co_spawn(pool, changes(provider_, archive, inbox, id, round), boost::asio::use_future));
    done.push_back(boost::asio::co_spawn(pool, drafts(provider_, round), boost::asio::use_future));
  }
  int failures = 0;
  for (auto& f : done) failures += f.get() ? 0 : 1;
  pool.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace velmorant::contract
