// The provider against the fake Gmail on 127.0.0.1: the feeds, reads, changes, labels, drafts and
// search, each through the requests Gmail documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "drafts.hpp"
#include "provider_impl.hpp"
#include "support/fake_gmail.hpp"
#include "velmorant/testing/run_task.hpp"

namespace velmorant::gmail {
namespace {

using testing::FakeGmail;
using testing::FakeMessage;
using testing::FakePart;
using testing::FakeTokens;
using testing::FixedClock;
using velmorant::testing::run;
using testing::Scripted;

constexpr std::int64_t kNow = 1'780'000'000'000;

FakeMessage message(int n, std::vector<std::string> labels = {"INBOX", "UNREAD"}) {
  FakeMessage m;
  m.id = "g" + std::to_string(n);
  m.thread_id = "t" + std::to_string(n);
  m.labels = std::move(labels);
  m.date = kNow - n * 1000;
  m.headers = {{"From", "Sender <sender@example.org>"},
               {"To", "Me <me@example.org>"},
               {"Subject", "Subject " + std::to_string(n)},
               {"Message-ID", "<" + std::to_string(n) + "@example.org>"}};
  m.body = "<p>Body " + std::to_string(n) + "</p>";
  m.snippet = "Body " + std::to_string(n);
  return m;
}

// Gmail's 503 "Backend Error" for requests of `method`: given after the request was carried out
// when `after`, the service's own answer cut off instead when `cut`.
Scripted backend_error(std::string method, bool after, bool cut) {
  Scripted out;
  out.status = 503;
  out.body = R"({"error":{"code":503,"message":"Backend Error","errors":[{"reason":"backendError"}]}})";
  out.after = after;
  out.cut_body = cut;
  out.method = std::move(method);
  return out;
}

// Every part's bytes of a message as Gmail reads it, one after another.
std::string words_of(const testing::FakeNode& payload) {
  std::string words;
  std::vector<const testing::FakeNode*> parts{&payload};
  while (!parts.empty()) {
    const testing::FakeNode* part = parts.back();
    parts.pop_back();
    words += part->bytes;
    for (const auto& child : part->children) parts.push_back(&child);
  }
  return words;
}

class GmailProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tokens_ = std::make_shared<FakeTokens>();
    auto made = make_provider(tokens_, Account{"acct", {"scope"}, 7}, std::make_shared<FixedClock>(kNow), fake_.settings());
    ASSERT_TRUE(made) << made.error().display_text();
    provider_ = std::dynamic_pointer_cast<GmailProvider>(*made);
  }

  FakeGmail fake_;
  std::shared_ptr<FakeTokens> tokens_;
  std::shared_ptr<GmailProvider> provider_;
};

TEST_F(GmailProviderTest, RecentWalkPagesThenTheHistoryFeedFollows) {
  for (int i = 1; i <= 160; ++i) fake_.add_message(message(i));
  std::vector<std::string> fetched;
  std::optional<std::string> cursor;
  std::vector<std::string> targets;
  for (int guard = 0; guard < 10; ++guard) {
    auto page = run(provider_->account(false, cursor, 3));
    ASSERT_TRUE(page) << page.error().display_text();
    fetched.insert(fetched.end(), page->to_fetch.begin(), page->to_fetch.end());
    EXPECT_EQ(page->live_cursor, "g1:hist:" + std::to_string(1000 + 160));
    cursor = page->next.text;
    if (page->next.is_done()) break;
  }
  EXPECT_EQ(fetched.size(), 160u);
  EXPECT_EQ(*cursor, "g1:hist:1160");
  std::vector<std::string> lists;
  for (const auto& r : fake_.requests()) {
    if (r.path.ends_with("/messages")) lists.push_back(r.target);
  }
  ASSERT_EQ(lists.size(), 3u);
  const std::string after = "q=after%3A" + std::to_string((kNow - 7776000000LL) / 1000);
  EXPECT_NE(lists[0].find("maxResults=50&includeSpamTrash=true&" + after), std::string::npos) << lists[0];
  EXPECT_NE(lists[1].find("maxResults=100"), std::string::npos);
  EXPECT_NE(lists[1].find("pageToken=50"), std::string::npos);

  // Later changes: one added, one relabelled with its labels, one relabelled without (re-read),
  // one deleted, one draft.
  fake_.add_message(message(200));
  ASSERT_TRUE(run(provider_->apply({{"g1", SetRead{true}}}, WritePermit::Change)));
  fake_.record_label_change_without_labels("g2");
  fake_.delete_message("g3");
  fake_.add_message(message(201, {"DRAFT"}));
  auto feed = run(provider_->account(false, cursor, 3));
  ASSERT_TRUE(feed) << feed.error().display_text();
  EXPECT_EQ(feed->to_fetch, (std::vector<std::string>{"g200", "g201"}));
  EXPECT_EQ(feed->removed, (std::vector<std::string>{"g3"}));
  ASSERT_EQ(feed->updates.size(), 2u);
  EXPECT_EQ(feed->updates[0].remote_id, "g1");
  EXPECT_EQ(feed->updates[0].read, true);
  EXPECT_EQ(feed->updates[1].remote_id, "g2");
  EXPECT_EQ(feed->updates[1].containers, (std::vector<std::string>{"INBOX"}));
  EXPECT_EQ(feed->draft_versions, (std::vector<DraftVersion>{{"g201", "g201"}}));
  EXPECT_TRUE(feed->next.is_done());
  EXPECT_EQ(feed->next.text, "g1:hist:" + std::to_string(fake_.history_id()));
}

TEST_F(GmailProviderTest, FullWalkAsksForFiveHundredWithoutAQuery) {
  fake_.add_message(message(1));
  auto page = run(provider_->account(true, std::nullopt, 3));
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->next.is_done());
  const auto log = fake_.requests();
  EXPECT_EQ(log.back().target, "/gmail/v1/users/me/messages?maxResults=500&includeSpamTrash=true");
}

TEST_F(GmailProviderTest, CursorsThatCannotContinueExpire) {
  struct Case {
    std::string cursor;
    bool request;
  };
  for (const Case& c : {Case{"g1:hist:12a", false}, Case{"g1:hist:5:", false}, Case{"garbage", false},
                        Case{"g1:hist:5", true}, Case{"g1:list:f:1000:0:not-a-token", true}}) {
    const std::size_t before = fake_.requests().size();
    auto page = run(provider_->account(false, c.cursor, 3));
    ASSERT_FALSE(page) << c.cursor;
    EXPECT_EQ(page.error().kind, ProviderError::Kind::CursorExpired) << c.cursor << ": " << page.error().display_text();
    EXPECT_EQ(fake_.requests().size() > before, c.request) << c.cursor;
  }
}

// A history page of `changes` label changes, each on a thread id of `thread_bytes` bytes.
std::string history_page(int changes, std::size_t thread_bytes) {
  std::string page = R"({"history":[)";
  const std::string thread(thread_bytes, 't');
  for (int n = 0; n < changes; ++n) {
    if (n > 0) page += ',';
    page += R"({"id":")" + std::to_string(2000 + n) + R"(","labelsAdded":[{"message":{"id":"m)" + std::to_string(n) +
            R"(","threadId":")" + thread + R"(","labelIds":["INBOX","STARRED","Label_1234567890","CATEGORY_UPDATES"]},"labelIds":["STARRED"]}]})";
  }
  return page + R"(],"historyId":"999999"})";
}

// A history page of 50 MB (about 24,000 label changes with long thread ids) is read whole; the
// same bytes cut short are "bad JSON" and give no page. The fake answers a retry as Gmail would,
// with the same page, and the read timeout is one no busy machine reaches while bytes still flow:
// the test is about size, not speed.
TEST_F(GmailProviderTest, AFiftyMegabytePageIsReadWholeAndItsTruncationRefused) {
  const std::size_t one = history_page(1, 2000).size() - history_page(0, 2000).size();
  const int n = static_cast<int>((50u * 1024 * 1024) / one) + 1;
  const std::string page = history_page(n, 2000);
  ASSERT_GE(page.size(), 50u * 1024 * 1024);
  Settings settings = fake_.settings();
  settings.transport.read_timeout = std::chrono::minutes(5);
  auto made = make_provider(tokens_, Account{"acct", {"scope"}, 7}, std::make_shared<FixedClock>(kNow), settings);
  ASSERT_TRUE(made) << made.error().display_text();
  auto provider = std::dynamic_pointer_cast<GmailProvider>(*made);

  Scripted whole{200, page, {}};
  whole.repeat = true;
  fake_.script("/history", whole);
  auto read = run(provider->account(false, std::string("g1:hist:1000"), 3));
  ASSERT_TRUE(read) << read.error().display_text();
  ASSERT_EQ(read->updates.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(read->updates.back().remote_id, "m" + std::to_string(n - 1));
  EXPECT_EQ(read->next.text, "g1:hist:999999");

  Scripted cut{200, page.substr(0, page.size() - 3), {}};
  cut.repeat = true;
  fake_.script("/history", cut);
  auto short_read = run(provider->account(false, std::string("g1:hist:1000"), 3));
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error().text.rfind("bad JSON from Gmail: ", 0), 0u) << short_read.error().text;
}

// A history answer that never comes within the read timeout, or whose connection closes half-way
// through the body, is an error on every attempt and never an empty page that would move the
// cursor past the changes; one slow answer followed by a whole one gives the whole page.
TEST_F(GmailProviderTest, ASlowOrInterruptedHistoryAnswerIsAnErrorNeverAnEmptyPage) {
  const std::string page = history_page(40, 64);
  struct Case {
    const char* name;
    std::vector<Scripted> answers;  // the last one repeats
    bool ok;
    std::string error;
  };
  Settings settings = fake_.settings();
  settings.transport.read_timeout = FakeGmail::kStallTimeout;
  auto made = make_provider(tokens_, Account{"acct", {"scope"}, 7}, std::make_shared<FixedClock>(kNow), settings);
  ASSERT_TRUE(made) << made.error().display_text();
  auto provider = std::dynamic_pointer_cast<GmailProvider>(*made);
  Scripted stalled{200, page, {}, 2500};
  Scripted half{200, page.substr(0, page.size() / 2), {}, 0, true};
  Scripted whole{200, page, {}};
  const std::vector<Case> cases = {
      {"stalls every time", {stalled}, false, "timed out"},
      {"stops half-way every time", {half}, false, "transport failed: error decoding response body"},
      {"stops half-way once", {half, whole}, true, ""},
      {"stalls once", {stalled, whole}, true, ""},
  };
  for (const Case& c : cases) {
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      Scripted a = c.answers[i];
      a.repeat = i + 1 == c.answers.size();
      fake_.script("/history", a);
    }
    auto read = run(provider->account(false, std::string("g1:hist:1000"), 3));
    if (!c.ok) {
      ASSERT_FALSE(read) << c.name << ": " << read->updates.size() << " updates";
      EXPECT_EQ(read.error().kind, ProviderError::Kind::Transient) << c.name;
      EXPECT_EQ(read.error().text, c.error) << c.name;
    } else {
      ASSERT_TRUE(read) << c.name << ": " << read.error().display_text();
      ASSERT_EQ(read->updates.size(), 40u) << c.name;
      EXPECT_EQ(read->updates.back().remote_id, "m39") << c.name;
      EXPECT_EQ(read->next.text, "g1:hist:999999") << c.name;
    }
  }
}

TEST_F(GmailProviderTest, FolderFeedsAreRefused) {
  auto d = run(provider_->delta("INBOX", false, std::nullopt, 3));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), ProviderError::permanent("noFolderFeed", "Gmail reports changes for the whole account"));
  auto p = run(provider_->poll({}, 3));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().code, "noFolderFeed");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(GmailProviderTest, UnchangedCatalogueCostsOneRequestAndReportsNothing) {
  fake_.add_label("Label_7", "Receipts");
  fake_.add_label("Label_8", "Old");
  auto first = run(provider_->folders(std::nullopt, 3));
  ASSERT_TRUE(first) << first.error().display_text();
  EXPECT_EQ(first->folders.size(), 5u);
  ASSERT_EQ(first->labels.size(), 5u);  // Important, Primary, Updates and the two user labels
  EXPECT_EQ(first->folders[0], (RemoteFolder{"INBOX", "Inbox", std::nullopt, ContainerRole::inbox}));
  const std::size_t before = fake_.requests().size();
  auto again = run(provider_->folders(first->next.text, 3));
  ASSERT_TRUE(again);
  EXPECT_EQ(fake_.requests().size(), before + 1);
  EXPECT_TRUE(again->folders.empty() && again->labels.empty());
  EXPECT_EQ(again->next, first->next);
  ASSERT_TRUE(run(provider_->change_label(DeleteLabel{"Label_8", "Old"}, WritePermit::Change)));
  auto after = run(provider_->folders(first->next.text, 3));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->removed_labels, (std::vector<std::string>{"Label_8"}));
}

TEST_F(GmailProviderTest, LabelCreateFindsTheLabelAnEarlierAttemptMade) {
  fake_.add_label("Label_3", "Receipts");
  auto made = run(provider_->change_label(CreateLabel{"Receipts", LabelColour::red}, WritePermit::Change));
  ASSERT_TRUE(made) << made.error().display_text();
  EXPECT_EQ(*made, LabelChangeOutcome::created("Label_3"));
  auto gone = run(provider_->change_label(DeleteLabel{"Label_99", "x"}, WritePermit::Change));
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->kind, LabelChangeOutcome::Kind::gone);
  auto blocked = run(provider_->change_label(CreateLabel{"x", std::nullopt}, WritePermit::Send));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), ProviderError::blocked("changing labels"));
}

// A label create that met a transient failure is not sent again: the engine retries it later,
// when the catalogue shows whether the first attempt made the label.
TEST_F(GmailProviderTest, ALabelCreateIsNeverResentAfterATransientFailure) {
  fake_.script("/labels", Scripted{503, R"({"error":{"errors":[{"reason":"backendError"}]}})", {}});
  auto made = run(provider_->change_label(CreateLabel{"Receipts", std::nullopt}, WritePermit::Change));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), ProviderError::transient("503 backendError"));
  std::size_t posts = 0;
  for (const auto& r : fake_.requests()) posts += r.method == "POST" && r.path.ends_with("/labels") ? 1 : 0;
  EXPECT_EQ(posts, 1u);
}

TEST_F(GmailProviderTest, BodiesKeepTheirOrderAndLeaveOutWhatIsGone) {
  FakeMessage a = message(1);
  a.parts = {{"1", "plan.pdf", "application/pdf", "%PDF", std::nullopt, true},
             {"2", "logo.png", "image/png", "PNG", std::string("logo@x"), false}};
  a.body = "<p>See <img src=\"cid:logo@x\"></p>";
  FakeMessage b = message(2);
  b.body_apart = true;
  FakeMessage c = message(3);
  c.body_apart = true;
  fake_.add_message(a);
  fake_.add_message(b);
  fake_.add_message(c);
  fake_.script("/attachments/body-g2", Scripted{404, "{}", {}});
  auto bodies = run(provider_->bodies({"g1", "gone", "g2", "g3"}, 2));
  ASSERT_TRUE(bodies) << bodies.error().display_text();
  ASSERT_EQ(bodies->size(), 2u);
  EXPECT_EQ((*bodies)[0].remote_id, "g1");
  EXPECT_EQ((*bodies)[1].remote_id, "g3");
  EXPECT_EQ((*bodies)[1].content, "<p>Body 3</p>");
  const auto& atts = (*bodies)[0].attachments;
  ASSERT_EQ(atts.size(), 2u);
  EXPECT_FALSE(atts[0].is_inline);
  EXPECT_TRUE(atts[1].is_inline);

  // The attachment by its remembered id: one request.
  const std::size_t before = fake_.requests().size();
  auto bytes = run(provider_->attachment("g1", "1", 1));
  ASSERT_TRUE(bytes) << bytes.error().display_text();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "%PDF");
  EXPECT_EQ(fake_.requests().size(), before + 1);
  // A stale id falls back to the full message.
  fake_.script("/attachments/att-g1-1", Scripted{404, "{}", {}});
  auto again = run(provider_->attachment("g1", "1", 1));
  ASSERT_TRUE(again);
  EXPECT_EQ(fake_.requests().size(), before + 4);
  auto missing = run(provider_->attachment("g1", "9", 1));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ProviderError::Kind::NotFound);
}

// Full messages whose answers together pass the download cap come in halves, so the large ones
// arrive with the others; a message too large alone, in the batch of full messages or as a body
// kept apart, is left out like one that is gone and never asked again.
TEST_F(GmailProviderTest, LargeFullMessagesArriveInHalvesAndOneTooLargeAloneIsLeftOut) {
  constexpr std::size_t kCap = std::size_t{1} << 20;
  const auto body_of = [](std::size_t bytes, char fill) { return "<p>" + std::string(bytes, fill) + "</p>"; };
  std::vector<std::string> ids;
  for (int n = 1; n <= 6; ++n) {
    FakeMessage m = message(n);
    if (n == 2 || n == 4) m.body = body_of(kCap * 6 / 10, static_cast<char>('a' + n));  // 0.8 MB as base64url
    if (n == 5 || n == 6) m.body = body_of(kCap * 12 / 10, 'z');                          // 1.6 MB as base64url
    m.body_apart = n == 5;
    fake_.add_message(m);
    ids.push_back(m.id);
  }
  Settings settings = fake_.settings();
  settings.transport.max_download_bytes = kCap;
  auto made = make_provider(tokens_, Account{"acct", {"scope"}, 7}, std::make_shared<FixedClock>(kNow), settings);
  ASSERT_TRUE(made) << made.error().display_text();
  auto provider = std::dynamic_pointer_cast<GmailProvider>(*made);

  auto bodies = run(provider->bodies(ids, 2));
  ASSERT_TRUE(bodies) << bodies.error().display_text();
  std::vector<std::string> arrived;
  for (const auto& b : *bodies) arrived.push_back(b.remote_id);
  EXPECT_EQ(arrived, (std::vector<std::string>{"g1", "g2", "g3", "g4"}));
  ASSERT_EQ(bodies->size(), 4u);
  EXPECT_EQ((*bodies)[1].content, body_of(kCap * 6 / 10, 'c'));
  EXPECT_EQ((*bodies)[3].content, body_of(kCap * 6 / 10, 'e'));
  EXPECT_EQ((*bodies)[2].content, "<p>Body 3</p>");

  const auto asked = [&](std::string_view path) {
    const auto items = fake_.batch_items();
    return std::count_if(items.begin(), items.end(), [&](const std::string& p) { return p.find(path) != std::string::npos; });
  };
  // g6 rode in the whole batch, its half, its quarter and alone: once each, never again.
  EXPECT_EQ(asked("/messages/g6?"), 4);
  EXPECT_EQ(asked("/messages/g1?"), 2);
  EXPECT_EQ(asked("/attachments/body-g5"), 1);
}

TEST_F(GmailProviderTest, MessagesHeadersLocateAndSize) {
  fake_.add_message(message(1));
  fake_.add_message(message(2, {"STARRED", "Label_4"}));
  auto records = run(provider_->messages({"g1", "nope", "g2"}, 3));
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].subject, "Subject 1");
  EXPECT_FALSE((*records)[0].read);
  EXPECT_EQ((*records)[1].flag_state, kFlagFlagged);
  EXPECT_EQ((*records)[1].labels, (std::vector<std::string>{"Label_4"}));
  auto heads = run(provider_->headers({"nope", "g2"}, 5));
  ASSERT_TRUE(heads);
  ASSERT_EQ(heads->size(), 1u);
  EXPECT_EQ(heads->front().remote_id, "g2");
  auto where = run(provider_->locate({"g1", "nope"}, 3));
  ASSERT_TRUE(where);
  EXPECT_EQ((*where)[1], (MessageUpdate{"nope", {}, {}, {}, {}, {}}));
  EXPECT_EQ((*where)[0].containers, (std::vector<std::string>{"INBOX"}));
  auto size = run(provider_->size({}, 5));
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 2u);
}

TEST_F(GmailProviderTest, ApplyGroupsEditsTrashesFirstAndFallsBack) {
  for (int i = 1; i <= 14; ++i) fake_.add_message(message(i));
  std::vector<MessageChange> changes;
  for (int i = 1; i <= 11; ++i) changes.push_back({"g" + std::to_string(i), SetRead{true}});
  changes.push_back({"g12", MoveTo{{"TRASH"}, {"INBOX"}}});
  changes.push_back({"g13", MoveTo{{"SENT"}, {}}});
  changes.push_back({"g14", MoveTo{{"TRASH"}, {"TRASH"}}});
  changes.push_back({"missing", SetFlag{true}});
  auto outcomes = run(provider_->apply(changes, WritePermit::Change));
  ASSERT_TRUE(outcomes) << outcomes.error().display_text();
  ASSERT_EQ(outcomes->size(), changes.size());
  for (int i = 0; i < 12; ++i) EXPECT_EQ((*outcomes)[i], ApplyOutcome::applied()) << i;
  EXPECT_EQ((*outcomes)[12], ApplyOutcome::rejected("Gmail sets SENT itself"));
  EXPECT_EQ((*outcomes)[13], ApplyOutcome::rejected("into and out of the bin at once"));
  EXPECT_EQ((*outcomes)[14], ApplyOutcome::gone());
  EXPECT_EQ(fake_.count("/messages/batchModify"), 1u);
  EXPECT_EQ(fake_.message("g12")->labels, (std::vector<std::string>{"UNREAD", "TRASH"}));
  EXPECT_EQ(fake_.message("g5")->labels, (std::vector<std::string>{"INBOX"}));
  // A batchModify naming a missing message falls back to per-message modifies.
  std::vector<MessageChange> eleven;
  for (int i = 1; i <= 10; ++i) eleven.push_back({"g" + std::to_string(i), SetFlag{true}});
  eleven.push_back({"gone", SetFlag{true}});
  auto mixed = run(provider_->apply(eleven, WritePermit::Change));
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->back(), ApplyOutcome::gone());
  EXPECT_EQ(mixed->front(), ApplyOutcome::applied());
  auto blocked = run(provider_->apply({}, WritePermit::Send));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), ProviderError::blocked("changing messages"));
}

TEST_F(GmailProviderTest, ABatchModifyCarriesAtMostAThousandMessages) {
  std::vector<MessageChange> changes;
  for (int i = 1; i <= 2001; ++i) {
    fake_.add_message(message(i));
    changes.push_back({"g" + std::to_string(i), SetRead{true}});
  }
  auto outcomes = run(provider_->apply(changes, WritePermit::Change));
  ASSERT_TRUE(outcomes) << outcomes.error().display_text();
  ASSERT_EQ(outcomes->size(), changes.size());
  for (const auto& o : *outcomes) EXPECT_EQ(o, ApplyOutcome::applied());
  EXPECT_EQ(fake_.count("/messages/batchModify"), 3u);
  EXPECT_EQ(fake_.message("g2001")->labels, (std::vector<std::string>{"INBOX"}));
}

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

TEST_F(GmailProviderTest, DraftsSaveUpdateSendAndTheirSendState) {
  auto first = run(provider_->save_draft(DraftSave{plain_draft("Plans", "first"), {}, {}, {}}, WritePermit::Change));
  ASSERT_TRUE(first) << first.error().display_text();
  EXPECT_EQ(first->version, first->handle.message_id);
  const KeptState kept = KeptState::parse(first->state);
  EXPECT_TRUE(kept.message_id.ends_with("@example.org")) << kept.message_id;
  DraftSave again{plain_draft("Plans, revised", "second"), {}, first->handle, first->state};
  auto second = run(provider_->save_draft(std::move(again), WritePermit::Change));
  ASSERT_TRUE(second) << second.error().display_text();
  EXPECT_EQ(second->handle.draft_id, first->handle.draft_id);
  EXPECT_EQ(KeptState::parse(second->state).message_id, kept.message_id);
  EXPECT_NE(fake_.last_raw.find("Message-ID: <" + kept.message_id + ">"), std::string::npos);
  EXPECT_EQ(fake_.count("/profile"), 1u);

  auto before = run(provider_->send_state(second->handle, second->state));
  ASSERT_TRUE(before);
  // Still there as the message the last save made: not sent, once it has stayed so a minute; the
  // answer names the Message-ID a sent copy would carry.
  EXPECT_EQ(*before, SendState::not_sent(second->version, kLateSendQuietMs).carrying(kept.message_id));
  auto sent = run(provider_->send_draft(second->handle, std::nullopt, WritePermit::Send));
  ASSERT_TRUE(sent && *sent) << (sent ? "no id" : sent.error().display_text());
  // The sent message is a new one (https://developers.google.com/gmail/api/guides/drafts), found
  // in Sent by the kept Message-ID.
  EXPECT_NE(**sent, second->handle.message_id.value_or(""));
  auto after = run(provider_->send_state(second->handle, second->state));
  ASSERT_TRUE(after) << after.error().display_text();
  EXPECT_EQ(*after, SendState::sent(**sent));
  // Without a kept Message-ID the draft's message is looked at: gone once sent, it tells nothing;
  // shown in Sent and no longer a draft, it was sent.
  auto by_message = run(provider_->send_state(second->handle, std::nullopt));
  ASSERT_TRUE(by_message);
  EXPECT_EQ(by_message->kind, SendState::Kind::unknown);
  fake_.add_message(message(7, {"SENT"}));
  auto kept_message = run(provider_->send_state(DraftHandle{second->handle.draft_id, "g7"}, std::nullopt));
  ASSERT_TRUE(kept_message);
  EXPECT_EQ(*kept_message, SendState::sent("g7"));
  auto unknown = run(provider_->send_state(DraftHandle{"nothing", "nothing"}, std::nullopt));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->kind, SendState::Kind::unknown);
  EXPECT_EQ(unknown->message_id, std::nullopt);

  auto held = run(provider_->send_draft(second->handle, kNow, WritePermit::Send));
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().code, "notImplemented");
  auto deleted = run(provider_->delete_draft("already-gone", WritePermit::Change));
  EXPECT_TRUE(deleted);
}

// A creation whose answer was lost after Gmail made the draft (a 503, or the answer cut off) is
// never made again: the draft's Message-ID comes from its mark, which stays the same until a save
// succeeds, and drafts.list's search (rfc822msgid:) finds the draft, at once or on the next save.
TEST_F(GmailProviderTest, ADraftCreationWhoseAnswerWasLostIsFoundByItsMessageId) {
  struct Case {
    const char* name;
    bool made;         // carried out before its answer was lost
    bool cut;          // the answer cut off instead of a 503
    bool search_fails; // the search right after the lost answer fails too
  };
  const std::string mark = "local:5f0c2a9e-7b1d-4c3a-8e6f-0b2d4a6c8e0f";
  const std::string expected_id = "local5f0c2a9e7b1d4c3a8e6f0b2d4a6c8e0f@example.org";
  for (const Case c : {Case{"made, answered 503", true, false, false},
                       Case{"made, its answer cut off", true, true, false},
                       Case{"made, answered 503, and the search after it failing", true, false, true},
                       Case{"refused with 503 before it was made", false, false, false}}) {
    SCOPED_TRACE(c.name);
    fake_.clear_scripts();
    for (const auto& [draft, message] : std::map<std::string, std::string>(fake_.drafts))
      ASSERT_TRUE(run(provider_->delete_draft(draft, WritePermit::Change)));
    const std::size_t creations = fake_.count("/users/me/drafts") - fake_.count("/users/me/drafts/") -
                                  fake_.count("/users/me/drafts?");
    fake_.script("/users/me/drafts", backend_error("POST", c.made, c.cut));
    if (c.search_fails) {
      Scripted down = backend_error("GET", false, false);
      down.repeat = true;
      down.skip = 2;  // the look before the creation (a search, a listing) finds nothing; every one after it fails
      fake_.script("/users/me/drafts?", down);
    }
    auto first = run(provider_->save_draft(DraftSave{plain_draft("Plans", "first"), {}, {}, {}, mark}, WritePermit::Change));
    std::optional<SavedDraft> saved;
    if (first) {
      saved = *first;
    } else {
      // The next save of the same draft, still without a handle and with the same mark.
      EXPECT_TRUE(c.search_fails || !c.made) << first.error().display_text();
      fake_.clear_scripts();
      auto second =
          run(provider_->save_draft(DraftSave{plain_draft("Plans", "second"), {}, {}, {}, mark}, WritePermit::Change));
      ASSERT_TRUE(second) << second.error().display_text();
      saved = *second;
      // The draft holds this save's words (its parts as Gmail reads them).
      const auto draft = fake_.message(second->handle.message_id.value_or(""));
      ASSERT_TRUE(draft && draft->payload);
      const std::string words = words_of(*draft->payload);
      EXPECT_NE(words.find("second"), std::string::npos) << words;
    }
    // Exactly one draft on the server, and the saved handle is that draft.
    ASSERT_EQ(fake_.drafts.size(), 1u);
    EXPECT_EQ(fake_.drafts.begin()->first, saved->handle.draft_id);
    EXPECT_EQ(fake_.drafts.begin()->second, saved->handle.message_id);
    EXPECT_EQ(KeptState::parse(saved->state).message_id, expected_id);
    EXPECT_NE(fake_.last_raw.find("Message-ID: <" + expected_id + ">"), std::string::npos);
    // Made once: a creation is never posted twice for one draft that Gmail already has.
    const std::size_t posted = fake_.count("/users/me/drafts") - fake_.count("/users/me/drafts/") -
                               fake_.count("/users/me/drafts?") - creations;
    EXPECT_EQ(posted, c.made ? 1u : 2u);
  }
}

// Gmail's "q" is its search box's query, whose index may not have the draft made moments ago: a
// creation whose answer was lost is found among the newest drafts by its Message-ID header, by the
// same save or by the next one, and never made twice. Other drafts around it are not taken for it.
TEST_F(GmailProviderTest, ADraftCreationWhoseAnswerWasLostIsFoundBeforeTheSearchHasIt) {
  fake_.set_search_delay(std::chrono::hours(1));
  const std::string mark = "local:7a1c2e3f-4b5d-4c6e-8f70-1a2b3c4d5e6f";
  ASSERT_TRUE(run(provider_->save_draft(DraftSave{plain_draft("Older", "older"), {}, {}, {}}, WritePermit::Change)));
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "its answer cut off" : "answered 503");
    fake_.clear_scripts();
    for (const auto& [draft, message] : std::map<std::string, std::string>(fake_.drafts)) {
      const auto m = fake_.message(message);
      if (m && m->raw.find("Subject: Plans") != std::string::npos)
        ASSERT_TRUE(run(provider_->delete_draft(draft, WritePermit::Change)));
    }
    const std::size_t before = fake_.drafts.size();
    fake_.script("/users/me/drafts", backend_error("POST", true, cut));
    // The lookup after the lost answer fails, so the next save has to find the draft by itself.
    Scripted down = backend_error("GET", false, false);
    down.repeat = true;
    down.skip = 2;  // the look before the creation: a search and a listing, both empty
    fake_.script("/users/me/drafts?", down);
    auto first = run(provider_->save_draft(DraftSave{plain_draft("Plans", "first"), {}, {}, {}, mark}, WritePermit::Change));
    EXPECT_FALSE(first);
    ASSERT_EQ(fake_.drafts.size(), before + 1);
    fake_.clear_scripts();
    // A draft made elsewhere since, newer than ours.
    ASSERT_TRUE(run(provider_->save_draft(DraftSave{plain_draft("Newer", "newer"), {}, {}, {}}, WritePermit::Change)));
    auto second = run(provider_->save_draft(DraftSave{plain_draft("Plans", "second"), {}, {}, {}, mark}, WritePermit::Change));
    ASSERT_TRUE(second) << second.error().display_text();
    EXPECT_EQ(fake_.drafts.size(), before + 2);
    const auto held = fake_.message(second->handle.message_id.value_or(""));
    ASSERT_TRUE(held && held->payload);
    EXPECT_NE(held->raw.find("Subject: Plans"), std::string::npos);
    const std::string words = words_of(*held->payload);
    EXPECT_NE(words.find("second"), std::string::npos) << words;
    std::size_t plans = 0;
    for (const auto& [draft, message] : fake_.drafts) {
      const auto m = fake_.message(message);
      plans += m && m->raw.find("Subject: Plans") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(plans, 1u);
  }
}

// A draft without a mark of its own is made with a fresh Message-ID, and asks nothing first.
TEST_F(GmailProviderTest, ADraftWithoutAMarkIsMadeWithoutASearch) {
  auto saved = run(provider_->save_draft(DraftSave{plain_draft("Plans", "first"), {}, {}, {}}, WritePermit::Change));
  ASSERT_TRUE(saved) << saved.error().display_text();
  EXPECT_EQ(fake_.count("/users/me/drafts?"), 0u);
  auto too_short =
      run(provider_->save_draft(DraftSave{plain_draft("Plans", "again"), {}, {}, {}, "local:1"}, WritePermit::Change));
  ASSERT_TRUE(too_short) << too_short.error().display_text();
  EXPECT_EQ(fake_.count("/users/me/drafts?"), 0u);
  EXPECT_NE(KeptState::parse(too_short->state).message_id, KeptState::parse(saved->state).message_id);
  EXPECT_EQ(fake_.drafts.size(), 2u);
}

// A message sent with a file and an inline image (a reply quoting one) is read back from Gmail
// as received mail is: its body from the payload's parts, its file and its image by attachment id.
TEST_F(GmailProviderTest, ASentMessageIsReadAsItsPartsWithItsFilesApart) {
  FakeMessage original = message(1);
  original.body = "<p>Look <img src=\"cid:pic@x\"></p>";
  original.parts = {{"1", "pic.png", "image/png", "\x89PNG picture bytes", std::string("pic@x"), true}};
  fake_.add_message(original);
  const std::string path = fake_.server().ca_file() + ".notes.txt";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("Notes for the meeting.\n", f);
    std::fclose(f);
  }
  OutgoingDraft reply = plain_draft("Re: Subject 1", "Here are the notes.");
  reply.reference = DraftReference{DraftReference::Kind::reply, "g1"};
  reply.include_quote = true;
  reply.attachments.push_back({"notes.txt", "", path, std::string("text/plain"), 23, 5});
  auto saved = run(provider_->save_draft(DraftSave{reply, {}, {}, {}}, WritePermit::Change));
  std::remove(path.c_str());
  ASSERT_TRUE(saved) << saved.error().display_text();
  auto sent = run(provider_->send_draft(saved->handle, std::nullopt, WritePermit::Send));
  ASSERT_TRUE(sent && *sent) << (sent ? "no id" : sent.error().display_text());

  auto bodies = run(provider_->bodies({**sent}, 2));
  ASSERT_TRUE(bodies) << bodies.error().display_text();
  ASSERT_EQ(bodies->size(), 1u);
  const MessageBody& body = bodies->front();
  EXPECT_TRUE(body.is_html);
  EXPECT_NE(body.content.find("Here are the notes."), std::string::npos) << body.content;
  EXPECT_NE(body.content.find("cid:pic@x"), std::string::npos) << body.content;
  ASSERT_FALSE(body.headers.to.empty());
  EXPECT_EQ(body.headers.to.front().email, "friend@example.org");
  std::map<std::string, RemoteAttachment> files;
  for (const auto& a : body.attachments) files[a.filename] = a;
  ASSERT_EQ(files.size(), 2u);
  ASSERT_TRUE(files.contains("notes.txt") && files.contains("pic.png"));
  EXPECT_FALSE(files["notes.txt"].is_inline);
  EXPECT_TRUE(files["pic.png"].is_inline);
  EXPECT_EQ(files["pic.png"].content_id, "pic@x");
  for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"notes.txt", "Notes for the meeting.\n"},
                                    std::pair<std::string, std::string>{"pic.png", "\x89PNG picture bytes"}}) {
    auto fetched = run(provider_->attachment(**sent, files[name].remote_id, 1));
    ASSERT_TRUE(fetched) << name << ": " << fetched.error().display_text();
    EXPECT_EQ(std::string(fetched->begin(), fetched->end()), bytes) << name;
  }
}

// A reply reads its original once: later saves quote from the kept state. A forward's files come
// from the original once and then from the content cache.
TEST_F(GmailProviderTest, ARepliesOriginalIsReadOnceAndAForwardsFilesComeFromTheContentCache) {
  FakeMessage original = message(1);
  original.body = "<p>The original words</p>";
  original.parts = {{"1", "plan.pdf", "application/pdf", "%PDF-plan", std::nullopt, true}};
  fake_.add_message(original);

  OutgoingDraft reply = plain_draft("Re: Subject 1", "my answer");
  reply.reference = DraftReference{DraftReference::Kind::reply, "g1"};
  reply.include_quote = true;
  auto first = run(provider_->save_draft(DraftSave{reply, {}, {}, {}}, WritePermit::Change));
  ASSERT_TRUE(first) << first.error().display_text();
  const KeptState kept = KeptState::parse(first->state);
  ASSERT_TRUE(kept.quote_html.has_value());
  EXPECT_NE(kept.quote_html->find("The original words"), std::string::npos);
  const std::size_t reads = fake_.count("/messages/g1");
  EXPECT_EQ(reads, 1u);
  auto second = run(provider_->save_draft(DraftSave{reply, {}, first->handle, first->state}, WritePermit::Change));
  ASSERT_TRUE(second) << second.error().display_text();
  EXPECT_EQ(fake_.count("/messages/g1"), reads);
  EXPECT_EQ(KeptState::parse(second->state).quote_html, kept.quote_html);
  EXPECT_NE(fake_.last_raw.find("In-Reply-To: <1@example.org>"), std::string::npos);

  OutgoingDraft forward = plain_draft("Fwd: Subject 1", "see below");
  forward.reference = DraftReference{DraftReference::Kind::forward, "g1"};
  forward.include_quote = true;
  forward.carried_files = {OutgoingCarriedFile{"1", "plan.pdf", 9}};
  auto fwd = run(provider_->save_draft(DraftSave{forward, {}, {}, {}}, WritePermit::Change));
  ASSERT_TRUE(fwd) << fwd.error().display_text();
  EXPECT_NE(fake_.last_raw.find("filename=\"plan.pdf\""), std::string::npos);
  const std::size_t fetched = fake_.count("/messages/g1/attachments/");
  EXPECT_LE(fetched, 1u);
  auto again = run(provider_->save_draft(DraftSave{forward, {}, fwd->handle, fwd->state}, WritePermit::Change));
  ASSERT_TRUE(again) << again.error().display_text();
  EXPECT_EQ(fake_.count("/messages/g1/attachments/"), fetched);
  EXPECT_NE(fake_.last_raw.find("filename=\"plan.pdf\""), std::string::npos);
}

TEST_F(GmailProviderTest, LargeDraftsGoByTheResumableUpload) {
  const std::string path = fake_.server().ca_file() + ".bin";
  {
    std::string bytes(5'000'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919 % 251);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  OutgoingDraft d = plain_draft("Big", "see attached");
  d.attachments.push_back({"big.bin", "", path, std::string("application/octet-stream"), 5'000'000, 42});
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  DraftSave save{d, [&](std::uint64_t done, std::uint64_t all) { progress.emplace_back(done, all); }, {}, {}};
  auto saved = run(provider_->save_draft(std::move(save), WritePermit::Change));
  std::remove(path.c_str());
  ASSERT_TRUE(saved) << saved.error().display_text();
  EXPECT_EQ(fake_.count("/upload/session/"), 4u);  // 6.8 MB in chunks of 2 MiB
  EXPECT_EQ(fake_.count("uploadType=resumable"), 1u);
  EXPECT_NE(fake_.last_raw.find("filename=\"big.bin\""), std::string::npos);
  EXPECT_EQ(progress.back(), (std::pair<std::uint64_t, std::uint64_t>{5'000'000, 5'000'000}));
  // The chunks went without the bearer token's host check failing, each with its range.
  for (const auto& r : fake_.requests()) {
    if (r.path.starts_with("/upload/session/")) {
      EXPECT_TRUE(r.header("content-range").has_value());
    }
  }
}

// A chunk whose answer is lost is not sent again blindly: the session is asked how far it got. The
// last chunk, carried out and answered 503, is the draft made; a middle chunk lost on the way is
// sent again from where the session stands.
TEST_F(GmailProviderTest, ALostChunkAnswerIsSettledByAskingTheSession) {
  const std::string path = fake_.server().ca_file() + ".lost.bin";
  {
    std::string bytes(5'000'000, 'x');
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  struct Case {
    const char* name;
    int chunk;   // which of the four chunks meets the trouble (1-based)
    bool after;  // carried out before its answer was lost
    bool cut;
    std::size_t puts;  // chunks and status questions in all
  };
  for (const Case c : {Case{"the last chunk carried out, answered 503", 4, true, false, 5},
                       Case{"the last chunk carried out, its answer cut off", 4, true, true, 5},
                       Case{"a middle chunk carried out, answered 503", 2, true, false, 5},
                       Case{"a middle chunk refused with 503", 2, false, false, 6}}) {
    SCOPED_TRACE(c.name);
    fake_.clear_scripts();
    const std::size_t before = fake_.count("/upload/session/");
    const std::size_t drafts_before = fake_.drafts.size();
    Scripted trouble = backend_error("PUT", c.after, c.cut);
    trouble.skip = c.chunk - 1;
    fake_.script("/upload/session/", trouble);
    OutgoingDraft d = plain_draft("Big", "see attached");
    d.attachments.push_back({"big.bin", "", path, std::string("application/octet-stream"), 5'000'000, 42});
    auto saved = run(provider_->save_draft(DraftSave{d, {}, {}, {}}, WritePermit::Change));
    ASSERT_TRUE(saved) << saved.error().display_text();
    EXPECT_EQ(fake_.drafts.size(), drafts_before + 1);
    EXPECT_EQ(fake_.count("/upload/session/") - before, c.puts);
    EXPECT_NE(fake_.last_raw.find("filename=\"big.bin\""), std::string::npos);
    EXPECT_EQ(fake_.last_raw.size() > 6'000'000, true);
  }
  std::remove(path.c_str());
}

// The decoded leaves of a message's MIME tree, by file name.
void collect_files(const testing::FakeNode& node, std::map<std::string, std::string>& out) {
  if (!node.filename.empty()) out[node.filename] = node.bytes;
  for (const auto& child : node.children) collect_files(child, out);
}

std::string pattern(std::size_t size, unsigned step) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * step % 251);
  return bytes;
}

// A forward's file comes from Gmail into a spool file and goes out again beside a file of this
// device, both read a chunk at a time as the resumable upload sends them: the message arrives
// whole, the session is told its true length, and the chunks' ranges follow one another to its
// end, whichever chunk is interrupted.
TEST_F(GmailProviderTest, AForwardsFilesGoOutAChunkAtATimeAndArriveIntact) {
  const std::string film = pattern(5'000'000, 7919);
  FakeMessage original = message(1);
  original.parts = {{"1", "film.bin", "application/octet-stream", film, std::nullopt, true}};
  fake_.add_message(original);
  const std::string notes = pattern(3'000'000, 31);
  const std::string path = fake_.server().ca_file() + ".notes.bin";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(notes.data(), 1, notes.size(), f);
    std::fclose(f);
  }
  struct Case {
    const char* name;
    int chunk;  // which chunk meets the trouble (1-based; 0: none)
    bool after;  // carried out before its answer was lost
  };
  for (const Case c : {Case{"no trouble", 0, false}, Case{"a middle chunk refused with 503", 3, false},
                       Case{"a middle chunk carried out, answered 503", 2, true}}) {
    SCOPED_TRACE(c.name);
    fake_.clear_scripts();
    if (c.chunk > 0) {
      Scripted trouble = backend_error("PUT", c.after, false);
      trouble.skip = c.chunk - 1;
      fake_.script("/upload/session/", trouble);
    }
    const std::size_t logged = fake_.requests().size();
    OutgoingDraft d = plain_draft("Fwd: Subject 1", "both files");
    d.reference = DraftReference{DraftReference::Kind::forward, "g1"};
    d.carried_files = {OutgoingCarriedFile{"1", "film.bin", film.size()}};
    d.attachments.push_back({"notes.bin", "", path, std::string("application/octet-stream"), notes.size(), 9});
    auto saved = run(provider_->save_draft(DraftSave{d, {}, {}, {}}, WritePermit::Change));
    ASSERT_TRUE(saved) << saved.error().display_text();
    std::map<std::string, std::string> files;
    collect_files(testing::parse_mime(fake_.last_raw), files);
    ASSERT_TRUE(files.contains("film.bin") && files.contains("notes.bin"));
    EXPECT_TRUE(files["film.bin"] == film);
    EXPECT_TRUE(files["notes.bin"] == notes);
    const std::string& raw = fake_.last_raw;
    const std::string total = std::to_string(raw.size());
    const auto requests = fake_.requests();
    std::size_t starts = 0;
    unsigned long long end = 0, next = 0, previous = 0;
    for (std::size_t i = logged; i < requests.size(); ++i) {
      const auto& r = requests[i];
      if (r.target.find("uploadType=resumable") != std::string::npos) {
        ++starts;
        EXPECT_EQ(r.header("X-Upload-Content-Length"), total);
      }
      if (!r.path.starts_with("/upload/session/")) continue;
      const std::string range = r.header("content-range").value_or("");
      if (range == "bytes */" + total) continue;  // asking how far the session got
      unsigned long long first = 0, last = 0;
      char slash = 0;
      ASSERT_EQ(std::sscanf(range.c_str(), "bytes %llu-%llu%c", &first, &last, &slash), 3) << range;
      EXPECT_EQ(range.substr(range.find('/') + 1), total);
      EXPECT_LE(last - first + 1, 2'097'152u);
      // A chunk follows the one before it, or is that one again (refused, so not held).
      EXPECT_TRUE(first == next || first == previous) << range;
      previous = first;
      next = last + 1;
      end = std::max(end, last + 1);
    }
    EXPECT_EQ(starts, 1u);
    EXPECT_EQ(end, raw.size());
  }
  std::remove(path.c_str());
}

// A resumable session Google places on another of its documented hosts is followed (the test
// server's second name stands for it); one on a host not listed never gets a byte or the token.
TEST_F(GmailProviderTest, AResumableSessionOnAnotherDocumentedHostIsFollowedAndOnNoOtherHost) {
  const std::string path = fake_.server().ca_file() + ".origin.bin";
  {
    const std::string bytes(5'000'000, 'o');
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  OutgoingDraft d = plain_draft("Elsewhere", "see attached");
  d.attachments.push_back({"big.bin", "", path, std::string("application/octet-stream"), 5'000'000, 42});
  fake_.session_origin = "https://localhost:" + std::to_string(fake_.server().port());

  Settings listed = fake_.settings();
  listed.upload_origins = {fake_.session_origin};
  auto made = make_provider(tokens_, Account{"acct", {"scope"}, 7}, std::make_shared<FixedClock>(kNow), listed);
  ASSERT_TRUE(made);
  auto saved = run((*made)->save_draft(DraftSave{d, {}, {}, {}}, WritePermit::Change));
  ASSERT_TRUE(saved) << saved.error().display_text();
  EXPECT_EQ(fake_.count("/upload/session/"), 4u);

  const auto before = fake_.count("/upload/session/");
  auto refused = run(provider_->save_draft(DraftSave{d, {}, {}, {}}, WritePermit::Change));
  std::remove(path.c_str());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ProviderError::permanent("badUploadSession", "an upload session outside Gmail's upload host"));
  EXPECT_EQ(fake_.count("/upload/session/"), before);
}

// Each attachment is reported once Gmail holds the message up to its end: the first one while
// later chunks are still to go, the last with the final answer.
TEST_F(GmailProviderTest, ResumableUploadProgressComesAtEachAttachmentsMilestone) {
  OutgoingDraft d = plain_draft("Two files", "see attached");
  std::vector<std::string> paths;
  for (int i = 0; i < 2; ++i) {
    paths.push_back(fake_.server().ca_file() + "." + std::to_string(i) + ".bin");
    std::string bytes(3'000'000, static_cast<char>('a' + i));
    std::FILE* f = std::fopen(paths.back().c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    d.attachments.push_back({"f" + std::to_string(i) + ".bin", "", paths.back(), std::string("application/octet-stream"),
                             3'000'000, 50 + i});
  }
  struct Seen {
    std::uint64_t done, all;
    std::size_t chunks_sent;
  };
  std::vector<Seen> seen;
  DraftSave save{d, [&](std::uint64_t done, std::uint64_t all) { seen.push_back({done, all, fake_.count("/upload/session/")}); },
                 {}, {}};
  auto saved = run(provider_->save_draft(std::move(save), WritePermit::Change));
  for (const auto& p : paths) std::remove(p.c_str());
  ASSERT_TRUE(saved) << saved.error().display_text();
  const std::size_t chunks = fake_.count("/upload/session/");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].done, 3'000'000u);
  EXPECT_EQ(seen[0].all, 6'000'000u);
  EXPECT_LT(seen[0].chunks_sent, chunks);
  EXPECT_EQ(seen[1].done, 6'000'000u);
  EXPECT_EQ(seen[1].chunks_sent, chunks);
}

TEST_F(GmailProviderTest, SearchWritesGmailSyntaxAndReadsTheRecords) {
  fake_.add_message(message(1));
  SearchQuery query;
  query.words = {{SearchTerm::Kind::Word, "Subject"}, {SearchTerm::Kind::Exclude, "spam"}};
  query.folder = ContainerRole::archive;
  auto hits = run(provider_->search_server(query, std::nullopt, 50, 2));
  ASSERT_TRUE(hits) << hits.error().display_text();
  EXPECT_EQ(hits->unapplied, (std::vector<std::uint8_t>{8}));
  ASSERT_EQ(hits->messages.size(), 1u);
  EXPECT_EQ(hits->messages[0].remote_id, "g1");
  bool seen = false;
  for (const auto& r : fake_.requests()) seen = seen || r.target.find("q=Subject%20-spam") != std::string::npos;
  EXPECT_TRUE(seen);
  auto nothing = run(provider_->search_server(SearchQuery{}, std::nullopt, 50, 2));
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->messages.empty());
}

}  // namespace
}  // namespace velmorant::gmail
