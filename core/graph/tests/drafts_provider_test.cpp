// Draft saving with the kept state and attachments, sending, send state and deletion, against
// the fake service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "drafts.hpp"
#include "support/graph_fixture.hpp"
#include "velmorant/graph/kept_state.hpp"

namespace velmorant::graph::testing {
namespace {

namespace fs = std::filesystem;

HttpResponse json_answer(int code, std::string body) {
  return HttpResponse{{}, std::move(body), static_cast<std::uint16_t>(code)};
}

OutgoingDraft text_draft(std::string subject) {
  OutgoingDraft d;
  d.to = {{"friend@example.org", std::nullopt}};
  d.subject = std::move(subject);
  TextBlock block;
  TextRun run;
  run.text = "My words";
  block.spans.push_back(run);
  d.document.blocks.push_back(block);
  return d;
}

class DraftFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("graph-drafts-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  OutgoingAttachment file(std::string name, std::string bytes, std::int64_t id, std::string sha = {}) {
    const fs::path path = dir_ / (std::to_string(id) + "-" + name);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return OutgoingAttachment{std::move(name), sha.empty() ? "sha-" + std::to_string(id) : sha, path.string(), std::nullopt,
                           bytes.size(), id};
  }

  Harness h;
  fs::path dir_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress_;
  DraftSave save(OutgoingDraft d, std::optional<SavedDraft> previous = std::nullopt) {
    DraftSave s{std::move(d), [this](std::uint64_t done, std::uint64_t all) { progress_.emplace_back(done, all); }, {}, {}};
    if (previous) {
      s.handle = previous->handle;
      s.state = previous->state;
    }
    return s;
  }
};

TEST_F(DraftFiles, ANewDraftIsCreatedOnceAndThenPatched) {
  EXPECT_EQ(run(h.provider->save_draft(save(text_draft("x")), WritePermit::Send)).error(),
            ProviderError::blocked("changing messages"));
  EXPECT_TRUE(h.graph->log().empty());
  auto first = run(h.provider->save_draft(save(text_draft("Plans")), WritePermit::Change));
  ASSERT_TRUE(first.has_value()) << first.error().display_text();
  EXPECT_EQ(first->handle.draft_id, *first->handle.message_id);
  // The kept state holds only the mark the draft was created with, which its body carries, and
  // the internetMessageId the service gave it.
  const auto kept_first = read_kept_state(*first->state);
  ASSERT_TRUE(kept_first && kept_first->mark);
  EXPECT_EQ(*first->state, "{\"mark\":\"" + *kept_first->mark + "\",\"message_id\":\"" +
                               *h.graph->message(first->handle.draft_id)->header.message_id + "\"}");
  EXPECT_EQ(h.graph->message(first->handle.draft_id)->properties,
            (std::vector<std::pair<std::string, std::string>>{{std::string(drafts::kMarkProperty), *kept_first->mark}}));
  EXPECT_TRUE(first->version.has_value());
  EXPECT_EQ(h.graph->log().size(), 1U);
  auto second = run(h.provider->save_draft(save(text_draft("Plans 2"), *first), WritePermit::Change));
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->version, first->version);
  const auto log = h.graph->log();
  ASSERT_EQ(log.size(), 2U);
  EXPECT_EQ(log[1].method, HttpMethod::Patch);
  const auto stored = h.graph->message(first->handle.draft_id);
  EXPECT_EQ(stored->header.subject, "Plans 2");
  EXPECT_EQ(stored->html.rfind("<div id=\"vl-compose\">", 0), 0U);
  // A kept state that cannot be read counts as none.
  SavedDraft damaged = *second;
  damaged.state = "[1";
  EXPECT_TRUE(run(h.provider->save_draft(save(text_draft("Plans 3"), damaged), WritePermit::Change)).has_value());
}

TEST_F(DraftFiles, ARepliesTailWrapsTheUsersBodyAndIsKept) {
  OutgoingDraft d = text_draft("Re");
  d.reference = DraftReference{DraftReference::Kind::reply, "msg-100"};
  d.include_quote = true;
  auto saved = run(h.provider->save_draft(save(d), WritePermit::Change));
  ASSERT_TRUE(saved.has_value()) << saved.error().display_text();
  const auto log = h.graph->log();
  ASSERT_EQ(log.size(), 2U);
  EXPECT_EQ(log[0].url, std::string(kRoot) + "/me/messages/msg-100/createReply");
  EXPECT_EQ(log[0].body, "{\"message\":{\"singleValueExtendedProperties\":[{\"id\":\"" +
                             std::string(drafts::kMarkProperty) + "\",\"value\":\"" +
                             *read_kept_state(*saved->state)->mark + "\"}]}}");
  const std::string html = h.graph->message(saved->handle.draft_id)->html;
  EXPECT_EQ(html.rfind("<html><head></head><BODY class=\"x\"><div id=\"vl-compose\">", 0), 0U) << html;
  const auto kept = read_kept_state(*saved->state);
  ASSERT_TRUE(kept && kept->tail);
  EXPECT_NE(kept->tail->find("Text of message 0"), std::string::npos);

  d.include_quote = false;
  auto later = run(h.provider->save_draft(save(d, *saved), WritePermit::Change));
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(h.graph->message(saved->handle.draft_id)->html.find("quoted"), std::string::npos);
  EXPECT_EQ(read_kept_state(*later->state)->tail, kept->tail);
  EXPECT_EQ(h.graph->count("/me/messages/msg-100/create"), 1U);
}

TEST_F(DraftFiles, AFailedFillKeepsTheNewDraftAndReportsTheFailure) {
  OutgoingDraft d = text_draft("Fw");
  d.reference = DraftReference{DraftReference::Kind::forward, "msg-100"};
  d.attachments = {file("a.txt", "abc", 1)};
  h.graph->script("/me/messages/draft-", json_answer(400, R"({"error":{"code":"Bad","message":"no"}})"), HttpMethod::Patch);
  auto saved = run(h.provider->save_draft(save(d), WritePermit::Change));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->error, ProviderError::permanent("Bad", "no"));
  EXPECT_FALSE(saved->handle.draft_id.empty());
  EXPECT_TRUE(read_kept_state(*saved->state)->tail.has_value());
  EXPECT_EQ(h.graph->count("/me/messages/" + saved->handle.draft_id + "/attachments"), 0U);
  h.graph->script("/me/messages/msg-100/createReplyAll", json_answer(201, R"({"changeKey":"x"})"), HttpMethod::Post);
  d.reference = DraftReference{DraftReference::Kind::reply_all, "msg-100"};
  EXPECT_EQ(run(h.provider->save_draft(save(d), WritePermit::Change)).error(), ProviderError::transient("response without an id"));
}

TEST_F(DraftFiles, AttachmentsAreUploadedOnceRecognisedAndRemoved) {
  OutgoingDraft d = text_draft("Files");
  const std::string big(8'000'000, 'b');
  d.attachments = {file("small.txt", "small bytes", 1), file("big.bin", big, 2)};
  auto first = run(h.provider->save_draft(save(d), WritePermit::Change));
  ASSERT_TRUE(first.has_value());
  ASSERT_FALSE(first->error.has_value()) << first->error->display_text();
  const std::string id = first->handle.draft_id;
  auto on_draft = h.graph->attachments_of(id);
  ASSERT_EQ(on_draft.size(), 2U);
  EXPECT_EQ(on_draft[0].bytes, "small bytes");
  EXPECT_EQ(on_draft[1].bytes, big);
  EXPECT_EQ(progress_, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                           {11, 11}, {3'932'160, 8'000'000}, {7'864'320, 8'000'000}, {8'000'000, 8'000'000}, {8'000'000, 8'000'000}}));
  std::vector<std::string> ranges;
  for (const auto& r : h.graph->log()) {
    if (r.method == HttpMethod::Put) {
      ranges.push_back(*r.header("Content-Range"));
      EXPECT_FALSE(r.header("Authorization").has_value());
    }
  }
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes 0-3932159/8000000", "bytes 3932160-7864319/8000000",
                                              "bytes 7864320-7999999/8000000"}));
  const auto kept = read_kept_state(*first->state);
  ASSERT_EQ(kept->files.size(), 2U);
  EXPECT_FALSE(kept->files[0].id.has_value());  // a unique name needs no second listing

  // Saved again unchanged: recognised from the kept state, nothing uploaded.
  h.graph->clear_log();
  auto second = run(h.provider->save_draft(save(d, *first), WritePermit::Change));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(h.graph->count("/me/messages/" + id + "/attachments", HttpMethod::Post), 0U);
  EXPECT_EQ(h.graph->log().size(), 2U);  // the patch and one listing

  // One file taken off: exactly that attachment is deleted.
  d.attachments.pop_back();
  auto third = run(h.provider->save_draft(save(d, *second), WritePermit::Change));
  ASSERT_TRUE(third.has_value());
  ASSERT_EQ(h.graph->attachments_of(id).size(), 1U);
  EXPECT_EQ(read_kept_state(*third->state)->files.size(), 1U);
}

// A file goes inline only while its whole JSON request stays under Graph's 4 MB request limit
// (https://learn.microsoft.com/en-us/graph/outlook-large-attachments); a file of 3,100,000 bytes
// (4,133,336 characters of Base64) and one just under the Base64 limit go by an upload session.
TEST_F(DraftFiles, AFileGoesInlineOnlyWhileItsWholeRequestStaysUnderFourMillionBytes) {
  struct Case {
    const char* name;
    std::size_t size;
    bool inline_post;
  };
  const Case cases[] = {{"2,900,000 bytes", 2'900'000, true},
                        {"2,999,990 bytes: Base64 and JSON just past the limit", 2'999'990, false},
                        {"3,100,000 bytes", 3'100'000, false}};
  std::uint64_t order = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutgoingDraft d = text_draft(c.name);
    const std::string bytes(c.size, 'q');
    d.attachments = {file("file.bin", bytes, static_cast<std::int64_t>(++order))};
    h.graph->clear_log();
    auto saved = run(h.provider->save_draft(save(d), WritePermit::Change));
    ASSERT_TRUE(saved.has_value());
    ASSERT_FALSE(saved->error.has_value()) << saved->error->display_text();
    const auto on_draft = h.graph->attachments_of(saved->handle.draft_id);
    ASSERT_EQ(on_draft.size(), 1U);
    EXPECT_EQ(on_draft[0].bytes, bytes);
    std::size_t largest = 0;
    for (const auto& r : h.graph->log()) {
      if (r.method == HttpMethod::Post) largest = std::max(largest, r.body.size());
    }
    EXPECT_LT(largest, 4'000'000U);
    EXPECT_EQ(h.graph->count("/me/messages/" + saved->handle.draft_id + "/attachments/createUploadSession", HttpMethod::Post),
              c.inline_post ? 0U : 1U);
  }
}

TEST_F(DraftFiles, AnUploadWhoseAnswerWasLostIsFoundByItsContent) {
  OutgoingDraft d = text_draft("Lost");
  auto first = run(h.provider->save_draft(save(d), WritePermit::Change));
  ASSERT_TRUE(first.has_value());
  const std::string id = first->handle.draft_id;
  d.attachments = {file("same.txt", "right", 1)};
  h.graph->add_attachment(id, FakeAttachment{"att-x", "same.txt", "text/plain", "wrong", {}, false, std::nullopt});
  h.graph->add_attachment(id, FakeAttachment{"att-y", "same.txt", "text/plain", "right", {}, false, std::nullopt});
  auto second = run(h.provider->save_draft(save(d, *first), WritePermit::Change));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(h.graph->attachments_of(id).size(), 2U);
  EXPECT_EQ(read_kept_state(*second->state)->files.at(0).id, "att-y");
}

// A copy on the draft counts as the file only when its content is the file's bytes, all of them
// and no more: compared as the content arrives with the file read beside it.
TEST_F(DraftFiles, AListedCopyIsTheFileOnlyWhenItsContentIsTheFilesBytesExactly) {
  struct Case {
    const char* name;
    std::string listed;  // the content of the copy already on the draft
    bool recognised;
  };
  const std::string bytes = "the file's own bytes";
  const Case cases[] = {{"the same bytes", bytes, true},
                        {"the same bytes and more", bytes + " and more", false},
                        {"other bytes of the same length", std::string(bytes.size(), 'x'), false}};
  std::int64_t order = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutgoingDraft d = text_draft(c.name);
    auto first = run(h.provider->save_draft(save(d), WritePermit::Change));
    ASSERT_TRUE(first.has_value());
    const std::string id = first->handle.draft_id;
    h.graph->add_attachment(id, FakeAttachment{"att-listed", "file.txt", "text/plain", c.listed, {}, false, std::nullopt});
    d.attachments = {file("file.txt", bytes, ++order)};
    auto second = run(h.provider->save_draft(save(d, *first), WritePermit::Change));
    ASSERT_TRUE(second.has_value());
    ASSERT_FALSE(second->error.has_value()) << second->error->display_text();
    const auto on_draft = h.graph->attachments_of(id);
    EXPECT_EQ(on_draft.size(), c.recognised ? 1U : 2U);
    EXPECT_EQ(on_draft.back().bytes, c.recognised ? c.listed : bytes);
  }
}

TEST_F(DraftFiles, FailuresAfterTheDraftIsStoredTravelBesideIt) {
  OutgoingDraft d = text_draft("Missing");
  d.attachments = {file("gone.txt", "x", 1)};
  fs::remove(d.attachments[0].path);
  auto saved = run(h.provider->save_draft(save(d), WritePermit::Change));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->error, ProviderError::permanent("fileMissing", "the attachment isn't on this device any more"));
  EXPECT_FALSE(saved->handle.draft_id.empty());

  OutgoingDraft big = text_draft("Elsewhere");
  big.attachments = {file("big.bin", std::string(3'145'728, 'z'), 2)};
  // An upload session the service answer places on another host never gets a byte.
  Harness other;
  other.graph->script("/me/messages", json_answer(201, R"({"id":"d1","changeKey":"k"})"), HttpMethod::Post);
  other.graph->script("/me/messages/d1/attachments?", json_answer(200, R"({"value":[]})"));
  other.graph->script("/me/messages/d1/attachments/createUploadSession", json_answer(201, R"({"uploadUrl":"https://evil.test/upload/1"})"),
                      HttpMethod::Post);
  auto refused = run(other.provider->save_draft(save(big), WritePermit::Change));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->error, ProviderError::permanent("badUploadSession", "an upload session outside the service's upload hosts"));
  EXPECT_EQ(other.graph->count("", HttpMethod::Put), 0U);
  for (const auto& r : other.graph->log()) EXPECT_EQ(r.url.find("evil"), std::string::npos);
}

TEST_F(DraftFiles, AForwardDropsTheSourceFilesTheUserRemoved) {
  OutgoingDraft d = text_draft("Fw");
  d.reference = DraftReference{DraftReference::Kind::forward, "msg-100"};
  d.dropped_files = {OriginalFile{"att-1", "plan.pdf", 4}};
  auto saved = run(h.provider->save_draft(save(d), WritePermit::Change));
  ASSERT_TRUE(saved.has_value());
  ASSERT_FALSE(saved->error.has_value()) << saved->error->display_text();
  const auto left = h.graph->attachments_of(saved->handle.draft_id);
  ASSERT_EQ(left.size(), 1U);  // the inline logo stays
  EXPECT_TRUE(left[0].is_inline);
  EXPECT_EQ(read_kept_state(*saved->state)->dropped, std::vector<std::string>{"att-1"});
}

// Two source files of one name, one of them removed by the user: the draft's copy whose bytes are
// the removed file's goes, the other stays, told apart by their content.
TEST_F(DraftFiles, AForwardTellsSameNamedSourceFilesApartByTheirBytes) {
  h.graph->add_attachment("msg-100", FakeAttachment{"att-second", "plan.pdf", "application/pdf", "%PDF-second", {}, false,
                                                    std::nullopt});
  OutgoingDraft d = text_draft("Fw");
  d.reference = DraftReference{DraftReference::Kind::forward, "msg-100"};
  d.dropped_files = {OriginalFile{"att-second", "plan.pdf", 11}};
  d.carried_files = {OutgoingCarriedFile{"att-1", "plan.pdf", 4}};
  auto saved = run(h.provider->save_draft(save(d), WritePermit::Change));
  ASSERT_TRUE(saved.has_value());
  ASSERT_FALSE(saved->error.has_value()) << saved->error->display_text();
  std::vector<std::string> left;
  for (const auto& a : h.graph->attachments_of(saved->handle.draft_id)) {
    if (!a.is_inline) left.push_back(a.bytes);
  }
  EXPECT_EQ(left, std::vector<std::string>{"%PDF"});
  EXPECT_EQ(read_kept_state(*saved->state)->dropped, std::vector<std::string>{"att-second"});
}

std::vector<FakeMessage> in_folder(const FakeGraph& graph, std::string_view folder) {
  std::vector<FakeMessage> out;
  for (auto& m : graph.messages()) {
    if (m.folder == folder) out.push_back(std::move(m));
  }
  return out;
}

HttpResponse gateway_timeout() {
  return json_answer(504, R"({"error":{"code":"UnknownError","message":"gateway timeout"}})");
}

// A send carried out and then answered 504 is sent once, and the sent message is its copy in
// Sent Items, found by the mark the draft was created with.
TEST_F(DraftFiles, ASendAnsweredAfterItWentOutIsSentOnceAndFollowsItsCopy) {
  auto saved = run(h.provider->save_draft(save(text_draft("Go")), WritePermit::Change));
  ASSERT_TRUE(saved.has_value());
  ASSERT_TRUE(read_kept_state(*saved->state)->mark.has_value());
  h.graph->script_after(RequestMatch{"/send", HttpMethod::Post, true}, gateway_timeout());
  const auto sent = run(h.provider->send_draft(saved->handle, std::nullopt, WritePermit::Send));
  ASSERT_TRUE(sent.has_value()) << sent.error().display_text();
  EXPECT_EQ(h.graph->count("/me/messages/" + saved->handle.draft_id + "/send", HttpMethod::Post), 1U);
  const auto copies = in_folder(*h.graph, "sentitems");
  ASSERT_EQ(copies.size(), 1U);
  EXPECT_EQ(*sent, copies[0].id);
  EXPECT_EQ(run(h.provider->send_state(saved->handle, saved->state)).value(), SendState::sent(copies[0].id));
}

// Graph carries a send out after its 202: with the answer lost and the send not yet done, the
// draft is still in Drafts, unchanged, and reads as unsent only after the quiet time (the engine
// decides); once the copy is in Sent Items the send reads as sent. A draft with a file keeps the
// version it has after the file went on, so "unchanged" holds for it too.
TEST_F(DraftFiles, ASendCarriedOutLateReadsAsPendingUntilItsCopyArrives) {
  OutgoingDraft d = text_draft("Later");
  d.attachments.push_back(file("notes.txt", "the notes", 1));
  auto saved = run(h.provider->save_draft(save(d), WritePermit::Change));
  ASSERT_TRUE(saved.has_value()) << saved.error().display_text();
  ASSERT_FALSE(saved->error.has_value());
  h.graph->set_send_delay(std::chrono::milliseconds(400));
  h.graph->script_after(RequestMatch{"/send", HttpMethod::Post, true}, gateway_timeout());
  const auto sent = run(h.provider->send_draft(saved->handle, std::nullopt, WritePermit::Send));
  ASSERT_FALSE(sent.has_value());  // no copy yet: not confirmed
  const auto pending = run(h.provider->send_state(saved->handle, saved->state));
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(*pending, SendState::not_sent(saved->version, drafts::kLateSendQuietMs)
                          .carrying(read_kept_state(*saved->state)->message_id));
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  const auto copies = in_folder(*h.graph, "sentitems");
  ASSERT_EQ(copies.size(), 1U);
  EXPECT_EQ(run(h.provider->send_state(saved->handle, saved->state)).value(), SendState::sent(copies[0].id));
  EXPECT_EQ(h.graph->count("/me/messages/" + saved->handle.draft_id + "/send", HttpMethod::Post), 1U);
}

// The send check after a restart: no mark in memory, the kept state has it.
TEST_F(DraftFiles, TheSendCheckFindsTheCopyByTheKeptMark) {
  auto saved = run(h.provider->save_draft(save(text_draft("Go")), WritePermit::Change));
  ASSERT_TRUE(saved.has_value());
  h.graph->script_after(RequestMatch{"/send", HttpMethod::Post, true}, gateway_timeout());
  // The look for the copy fails too, with its retries.
  for (int i = 0; i < 3; ++i)
    h.graph->script(RequestMatch{"/me/mailFolders/sentitems/messages", HttpMethod::Get, false}, gateway_timeout());
  const auto sent = run(h.provider->send_draft(saved->handle, std::nullopt, WritePermit::Send));
  ASSERT_FALSE(sent.has_value());  // neither the send nor its copy could be confirmed
  EXPECT_EQ(sent.error().kind, ProviderError::Kind::Transient);
  auto other = make_provider(GraphAccount{7, "me@example.org", all_grants()}, h.tokens,
                             std::make_shared<FixedWallClock>(contract::standard_mailbox().now_ms),
                             test_settings(h.clock), h.transport);
  const auto copies = in_folder(*h.graph, "sentitems");
  ASSERT_EQ(copies.size(), 1U);
  EXPECT_EQ(run(other->send_state(saved->handle, saved->state)).value(), SendState::sent(copies[0].id));
  // Without the kept state the mark is read from the draft, which is gone: nothing confirms it.
  EXPECT_EQ(run(other->send_state(saved->handle, std::nullopt)).value(), SendState::unknown());
  EXPECT_EQ(h.graph->count("/me/messages/" + saved->handle.draft_id + "/send", HttpMethod::Post), 1U);
}

// A send whose copy the service's lookup by the mark does not find (its answer lists nothing):
// with the draft gone the send reads as unknown, and names the internetMessageId the draft was
// given at its creation, which its copy in Sent Items carries, so that a copy the sync stored
// settles it.
TEST_F(DraftFiles, AnUnknownSendNamesTheMessageIdItsCopyCarries) {
  auto saved = run(h.provider->save_draft(save(text_draft("Go")), WritePermit::Change));
  ASSERT_TRUE(saved.has_value());
  const auto kept = read_kept_state(*saved->state);
  ASSERT_TRUE(kept.has_value() && kept->message_id.has_value()) << *saved->state;
  ASSERT_TRUE(run(h.provider->send_draft(saved->handle, std::nullopt, WritePermit::Send)).has_value());
  const auto copies = in_folder(*h.graph, "sentitems");
  ASSERT_EQ(copies.size(), 1U);
  EXPECT_EQ(copies[0].header.message_id, kept->message_id);
  h.graph->script(RequestMatch{"/me/mailFolders/sentitems/messages", HttpMethod::Get, false},
                  json_answer(200, R"({"value":[]})"));
  EXPECT_EQ(run(h.provider->send_state(saved->handle, saved->state)).value(),
            SendState::unknown().carrying(kept->message_id));
  // Without the kept state nothing names it.
  EXPECT_EQ(run(h.provider->send_state(saved->handle, std::nullopt)).value(), SendState::unknown());
}

// A draft whose creation was carried out with its answer lost is found by its mark, by the same
// save or by the next one, and never made twice.
TEST_F(DraftFiles, ACreationWhoseAnswerWasLostIsFoundByItsMark) {
  for (const bool reply : {false, true}) {
    SCOPED_TRACE(reply ? "reply" : "new");
    Harness k;
    OutgoingDraft d = text_draft("Plans");
    if (reply) d.reference = DraftReference{DraftReference::Kind::reply, "msg-100"};
    const RequestMatch create{reply ? "/me/messages/msg-100/createReply" : "/me/messages", HttpMethod::Post, false};
    const RequestMatch look{"/me/mailFolders/drafts/messages", HttpMethod::Get, false};
    DraftSave first{d, {}, {}, {}, "mark-one"};
    // The first save: nothing found before, created with the answer lost, and the look after it
    // fails too.
    k.graph->script(look, json_answer(200, R"({"value":[]})"));
    for (int i = 0; i < 3; ++i) k.graph->script(look, gateway_timeout());
    k.graph->script_after(create, gateway_timeout());
    auto failed = run(k.provider->save_draft(first, WritePermit::Change));
    ASSERT_FALSE(failed.has_value());
    // The next save with the same mark finds the draft instead of making another.
    auto found = run(k.provider->save_draft(first, WritePermit::Change));
    ASSERT_TRUE(found.has_value()) << found.error().display_text();
    // A creation answered 500 after it was made is found by the same save.
    Harness once;
    once.graph->script_after(create, gateway_timeout());
    DraftSave other{d, {}, {}, {}, "mark-two"};
    auto same = run(once.provider->save_draft(other, WritePermit::Change));
    ASSERT_TRUE(same.has_value()) << same.error().display_text();
    EXPECT_EQ(in_folder(*once.graph, "drafts").size(), 1U);
    EXPECT_EQ(same->handle.draft_id, in_folder(*once.graph, "drafts")[0].id);
    EXPECT_EQ(in_folder(*k.graph, "drafts").size(), 1U);
    std::size_t creations = 0;
    for (const auto& r : k.graph->log()) {
      if (r.method == HttpMethod::Post && r.url == std::string(kRoot) + create.needle) ++creations;
    }
    EXPECT_EQ(creations, 1U);
    if (reply) EXPECT_TRUE(read_kept_state(*found->state)->tail.has_value());
  }
}

TEST_F(DraftFiles, SendSendStateAndDelete) {
  auto saved = run(h.provider->save_draft(save(text_draft("Go")), WritePermit::Change));
  ASSERT_TRUE(saved.has_value());
  const DraftHandle handle = saved->handle;
  EXPECT_EQ(run(h.provider->send_draft(handle, 5, WritePermit::Change)).error(), ProviderError::blocked("sending mail"));
  EXPECT_EQ(run(h.provider->send_draft(handle, 5, WritePermit::Send)).error(),
            ProviderError::permanent("notImplemented", "send later arrives after E8"));
  EXPECT_EQ(run(h.provider->send_state(handle, std::nullopt)).value(),
            SendState::not_sent(saved->version, drafts::kLateSendQuietMs));
  // The sent message is the copy the send put in Sent Items, with an id of its own; the draft's
  // id is gone.
  DraftHandle other_id{handle.draft_id, "message-id"};
  const auto sent = run(h.provider->send_draft(other_id, std::nullopt, WritePermit::Send)).value();
  ASSERT_TRUE(sent.has_value());
  const auto copy = h.graph->message(*sent);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->folder, "sentitems");
  EXPECT_NE(*sent, handle.draft_id);
  EXPECT_FALSE(h.graph->message(handle.draft_id).has_value());
  EXPECT_EQ(run(h.provider->send_state(other_id, saved->state)).value(), SendState::sent(*sent));
  EXPECT_EQ(run(h.provider->send_state(DraftHandle{"nope", "nope"}, std::nullopt)).value(), SendState::unknown());
  h.graph->script("/me/messages/x?", json_answer(200, R"({"isDraft":"false"})"));
  EXPECT_EQ(run(h.provider->send_state(DraftHandle{"x", "x"}, std::nullopt)).value(), SendState::unknown());

  EXPECT_EQ(run(h.provider->delete_draft("x", WritePermit::Send)).error(), ProviderError::blocked("changing messages"));
  EXPECT_TRUE(run(h.provider->delete_draft("nope", WritePermit::Change)).has_value());
  h.graph->script("/me/messages/y", json_answer(400, R"({"error":{"code":"ErrorCannotDeleteObject"}})"), HttpMethod::Delete);
  EXPECT_TRUE(run(h.provider->delete_draft("y", WritePermit::Change)).has_value());
  h.graph->script("/me/messages/y", json_answer(400, R"({"error":{"code":"errorcannotdeleteobject","message":"m"}})"),
                  HttpMethod::Delete);
  EXPECT_EQ(run(h.provider->delete_draft("y", WritePermit::Change)).error(),
            ProviderError::permanent("errorcannotdeleteobject", "m"));
  EXPECT_TRUE(run(h.provider->delete_draft("a/b+c", WritePermit::Change)).has_value());
  EXPECT_EQ(h.graph->log().back().url, std::string(kRoot) + "/me/messages/a%2Fb%2Bc");
}

}  // namespace
}  // namespace velmorant::graph::testing
