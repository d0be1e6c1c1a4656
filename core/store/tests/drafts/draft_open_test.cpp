/*
 * Checks how a draft is opened and which rules fill it in. The DraftOpen tests open drafts in a
 * real store through the fixture, then compare the draft record with the message, thread and
 * outbox rows behind it, including when an existing draft is given back instead of a new one. The
 * ComposeRules tests need no store: they run the subject, recipient and signature functions over
 * tables of inputs and expected results. Most tables carry a case name, which is printed when a
 * check fails.
 */
#include "velmorant/store/drafts/draft_open.hpp"

#include <gtest/gtest.h>

#include "drafts/draft_fixture.hpp"
#include "velmorant/store/drafts/compose_rules.hpp"

namespace velmorant {
namespace {

using draft_testing::DraftFixture;

class DraftOpen : public DraftFixture {};

TEST_F(DraftOpen, NewDraftIsAMessageInDraftsWithNothingQueued) {
  // The display name is expected back as the message's sender. The signature is set, but holds no
  // blocks.
  db_.exec("UPDATE account SET display_name = 'Me', signature_json = '{\"blocks\":[]}' WHERE id = " +
           std::to_string(account_));
  // The clock is set before opening because the new message is dated by it.
  db_.set_now(1'700'000'500'000);
  const std::int64_t id = open_new();
  const DraftRecord d = load(id);
  EXPECT_EQ(d.kind, ComposeKind::New);
  EXPECT_FALSE(d.source_message_id);
  EXPECT_FALSE(d.include_quote);
  EXPECT_TRUE(d.include_signature);
  // A stored signature without blocks is an empty document, not an absent one; the reply test sets
  // no signature and expects nullopt.
  EXPECT_EQ(d.signature, ComposeDoc{});
  EXPECT_EQ(d.state, ComposeState::Editing);
  EXPECT_EQ(d.rev, 0);
  // Until a provider names the message, its remote id is made from the draft's own uuid. A first
  // save replaces it, as with pm1 in the send tests.
  EXPECT_EQ(d.remote_id, "local:" + draft_text(id, "client_uuid"));
  EXPECT_EQ(draft_text(id, "client_uuid").size(), 32u);
  EXPECT_EQ(db_.rows_of("SELECT container_id FROM message_container WHERE message_id = " +
                        std::to_string(d.message_id)),
            std::vector<std::string>{std::to_string(drafts_)});
  EXPECT_EQ(db_.rows_of("SELECT is_draft, is_read, body_state, date, sender FROM message WHERE id = " +
                        std::to_string(d.message_id)),
            std::vector<std::string>{"1|1|0|1700000500000|Me"});
  // A value of 1 marks a draft being written. The send tests expect 2 while a send is held and 0
  // after a discard.
  EXPECT_EQ(count("SELECT has_draft FROM thread WHERE id = " + std::to_string(d.thread_id)), 1);
  // Opening alone queues no work; an edit or a send does.
  EXPECT_EQ(outbox_rows(), 0);
  expect_index_consistent();
}

TEST_F(DraftOpen, ReplyTakesSubjectRecipientsReferencesAndTheSourceThread) {
  // The second argument asks for a reply to all; here only the sender is answered.
  const std::int64_t id = open(ComposeSpec::reply(reply_, false));
  const DraftRecord d = load(id);
  EXPECT_EQ(d.kind, ComposeKind::Reply);
  EXPECT_EQ(d.subject, "Re: Plan");
  EXPECT_EQ(d.to, (std::vector<Address>{{"Sender", "sender@example.com"}}));
  EXPECT_TRUE(d.cc.empty());
  EXPECT_TRUE(d.include_quote);
  EXPECT_EQ(d.thread_id, thread_of(reply_));
  EXPECT_EQ(d.signature, std::nullopt);
  EXPECT_EQ(count("SELECT has_draft FROM thread WHERE id = " + std::to_string(d.thread_id)), 1);
  // A second reply, to another message of the thread and to all, reuses it.
  EXPECT_EQ(open(ComposeSpec::reply(root_, true)), id);
  // Replies are reused per thread, whatever message they answer, so two opens leave one draft row.
  EXPECT_EQ(count("SELECT count(*) FROM draft"), 1);
  EXPECT_EQ(outbox_rows(), 0);
}

TEST_F(DraftOpen, ForwardIsReusedPerSourceAndSitsInItsThread) {
  const std::int64_t id = open(ComposeSpec::forward(root_));
  const DraftRecord d = load(id);
  EXPECT_EQ(d.subject, "Fwd: Plan");
  EXPECT_TRUE(d.to.empty());
  EXPECT_EQ(d.thread_id, thread_of(root_));
  // A forward carries threading headers too. Its source is the first message of the conversation,
  // so both headers hold just that one id.
  EXPECT_EQ(db_.text_of("SELECT in_reply_to FROM message WHERE id = " + std::to_string(d.message_id)), "root@x");
  EXPECT_EQ(db_.text_of("SELECT references_ FROM message WHERE id = " + std::to_string(d.message_id)), "root@x");
  EXPECT_EQ(open(ComposeSpec::forward(root_)), id);
  // Another message of the same thread gets a forward of its own, unlike a reply, which the whole
  // thread shares.
  EXPECT_NE(open(ComposeSpec::forward(reply_)), id);
}

TEST_F(DraftOpen, ADraftNoLongerInDraftsOrFinishedIsNotReused) {
  const std::int64_t first = open(ComposeSpec::reply(reply_, false));
  // A failed draft can still be edited and sent again, so opening a reply gives it back.
  db_.exec("UPDATE draft SET state = 'failed' WHERE id = " + std::to_string(first));
  EXPECT_EQ(open(ComposeSpec::reply(reply_, false)), first);
  // A held draft is on its way out and must not be opened for writing again, so the next reply is
  // a new draft.
  db_.exec("UPDATE draft SET state = 'held' WHERE id = " + std::to_string(first));
  const std::int64_t second = open(ComposeSpec::reply(reply_, false));
  EXPECT_NE(second, first);
  const std::int64_t message = load(second).message_id;
  // The second draft is still being edited, but its message now lies in the archive. With the
  // first one held, neither can be reused and a third is made.
  db_.exec("UPDATE message_container SET container_id = " + std::to_string(archive_) +
           " WHERE message_id = " + std::to_string(message));
  EXPECT_NE(open(ComposeSpec::reply(reply_, false)), second);
}

TEST_F(DraftOpen, RefusalsLeaveNothingBehind) {
  // This account exists, so opening gets past the account and fails on the folder; the id 9999 in
  // the table stands for rows that do not exist.
  const std::int64_t other = db_.add_account("other@example.com", true);  // no Drafts folder
  struct Case {
    const char* name;
    ComposeSpec spec;
    CoreError::Kind kind;
    std::string text;
  } cases[] = {
      {"unknown source", ComposeSpec::reply(9999, false), CoreError::Kind::NotFound, ""},
      {"unknown forward source", ComposeSpec::forward(9999), CoreError::Kind::NotFound, ""},
      {"no drafts folder", ComposeSpec::new_message(other), CoreError::Kind::NotConfigured, "drafts folder"},
      {"no account", ComposeSpec::new_message(9999), CoreError::Kind::Store, "query returned no rows"},
  };
  for (const auto& c : cases) {
    auto got = db_.write([&](WriteTx& tx) { return drafts::open_draft(tx, c.spec); });
    // ASSERT stops here on an unexpected success, since the lines below read the error.
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind, c.kind) << c.name;
    EXPECT_EQ(got.error().message, c.text) << c.name;
  }
  EXPECT_EQ(count("SELECT count(*) FROM draft"), 0);
  // The two messages are the fixture's own, so no refused open has left a message without its
  // draft.
  EXPECT_EQ(count("SELECT count(*) FROM message"), 2);
}

TEST_F(DraftOpen, PooledDraftReads) {
  auto& pool = *db_.store().readers;
  const std::int64_t id = open_new();
  EXPECT_EQ(read::draft_id_of_message(pool, load(id).message_id).value(), id);
  // A received message has no draft. That is a successful read with no value, whereas the unknown
  // account below is an error.
  EXPECT_EQ(read::draft_id_of_message(pool, root_).value(), std::nullopt);
  EXPECT_EQ(read::account_signature(pool, account_).value(), ComposeDoc{});
  EXPECT_EQ(read::account_signature(pool, 9999).error().kind, CoreError::Kind::NotFound);
  EXPECT_EQ(read::signature_not_offered(pool, account_).value(), true);
  EXPECT_EQ(read::sends_in_flight(pool).value(), 0u);
  // A draft that was never saved has no provider state to give.
  EXPECT_EQ(read::draft_provider_state(pool, id).value(), std::nullopt);
  EXPECT_EQ(read::draft_echo_check(pool, account_, "nope", std::nullopt).value(), false);
}

// A subject that already has a fitting prefix is returned unchanged, leading spaces included. Case
// does not matter and no space is needed after the colon, but the colon is: Recap gets a prefix.
// Reply and forward prefixes are told apart, so "fw: Plan" becomes "Re: fw: Plan" as a reply and
// stays as it is as a forward. The byte-escaped subjects check the same for prefixes outside
// ASCII.
TEST(ComposeRules, Subjects) {
  struct Case {
    std::string in, reply, forward;
  } cases[] = {
      {"", "Re: ", "Fwd: "},
      {"Plan", "Re: Plan", "Fwd: Plan"},
      {"  RE: Plan", "  RE: Plan", "Fwd:   RE: Plan"},
      {"fw: Plan", "Re: fw: Plan", "fw: Plan"},
      {"FWD:x", "Re: FWD:x", "FWD:x"},
      {"\xd8\xb1\xd8\xaf: \xd8\xae\xd8\xb7\xd8\xa9", "\xd8\xb1\xd8\xaf: \xd8\xae\xd8\xb7\xd8\xa9",
       "Fwd: \xd8\xb1\xd8\xaf: \xd8\xae\xd8\xb7\xd8\xa9"},
      {"\xd8\xa5\xd8\xb9\xd8\xa7\xd8\xaf\xd8\xa9 \xd8\xaa\xd9\x88\xd8\xac\xd9\x8a\xd9\x87: x",
       "Re: \xd8\xa5\xd8\xb9\xd8\xa7\xd8\xaf\xd8\xa9 \xd8\xaa\xd9\x88\xd8\xac\xd9\x8a\xd9\x87: x",
       "\xd8\xa5\xd8\xb9\xd8\xa7\xd8\xaf\xd8\xa9 \xd8\xaa\xd9\x88\xd8\xac\xd9\x8a\xd9\x87: x"},
      {"Recap", "Re: Recap", "Fwd: Recap"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compose::reply_subject(c.in), c.reply) << c.in;
    EXPECT_EQ(compose::forward_subject(c.in), c.forward) << c.in;
  }
}

TEST(ComposeRules, ReplyRecipients) {
  // The account's address is written here in another case than in the list of own addresses, so
  // the cases also check that case is ignored.
  const MailAddress me{"Me@Example.com", std::nullopt}, ann{"ann@x", "Ann"}, bob{"bob@x", std::nullopt},
      cat{"cat@x", std::nullopt}, list{"list@x", std::nullopt};
  const std::vector<std::string> own{"me@example.com"};
  // The two address types hold name and email in opposite order, so the fields are swapped here.
  auto addr = [](const MailAddress& a) { return Address{a.name, a.email}; };
  // In the reply-to-all case Ann, the sender, comes first; her repeat as ANN@x and the account's
  // own address are dropped. Bob is then in To, so his Cc entry goes and only Cat stays there.
  // When the account wrote to itself alone, its address is kept rather than leaving nobody to
  // write to.
  struct Case {
    const char* name;
    MessageParticipants source;
    bool all;
    std::vector<Address> to, cc;
  } cases[] = {
      {"sender", {ann, {me, bob}, {cat}, {}}, false, {addr(ann)}, {}},
      {"reply-to wins", {ann, {me}, {}, {list}}, false, {addr(list)}, {}},
      {"own message goes to its To", {me, {bob, cat}, {}, {}}, false, {addr(bob), addr(cat)}, {}},
      {"all adds To and Cc without me or repeats", {ann, {me, bob, MailAddress{"ANN@x", std::nullopt}}, {cat, bob}, {}},
       true, {addr(ann), addr(bob)}, {addr(cat)}},
      {"only me left", {me, {me}, {}, {}}, false, {addr(me)}, {}},
      {"nobody", {std::nullopt, {}, {}, {}}, false, {}, {}},
  };
  for (const auto& c : cases) {
    const auto got = compose::reply_recipients(c.source, c.all, own);
    EXPECT_EQ(got.to, c.to) << c.name;
    EXPECT_EQ(got.cc, c.cc) << c.name;
  }
}

TEST(ComposeRules, WithSignature) {
  ComposeDoc doc;
  doc.blocks.emplace_back(TextBlock{{}, {}, {TextRun{"Hi"}}});
  ComposeDoc sig;
  sig.blocks.emplace_back(TextBlock{{}, {}, {TextRun{"-- me"}}});
  EXPECT_EQ(compose::with_signature(doc, std::nullopt), doc);
  EXPECT_EQ(compose::with_signature(doc, ComposeDoc{}), doc);
  const ComposeDoc joined = compose::with_signature(doc, sig);
  // One block of text, one separator and one signature block make three.
  ASSERT_EQ(joined.blocks.size(), 3u);
  // The separator is a paragraph with a single empty run, not a block without runs.
  EXPECT_EQ(joined.blocks[1], DocBlock(TextBlock{BlockKind::paragraph(), std::nullopt, {TextRun{}}}));
  EXPECT_EQ(joined.blocks[2], sig.blocks[0]);
}

TEST(ComposeRules, SignatureContent) {
  // Spaces, a tab and the wide space U+3000 all count as blank, also when spread over several
  // runs.
  const TextBlock spaces{{}, {}, {TextRun{"  "}, TextRun{"\t\u3000"}}};
  const TextBlock line{{}, {}, {TextRun{"Ann"}}};
  const DocBlock separator = TextBlock{BlockKind::paragraph(), std::nullopt, {TextRun{}}};
  const ComposeDoc body{{TextBlock{{}, {}, {TextRun{"Hi"}}}}};
  const ComposeDoc table_only{{TableBlock{}}};
  // A signature with nothing visible adds nothing, not even the separator. Once one block has
  // content, the whole signature is taken: one body block, the separator, the blank block and the
  // line make four. A table counts as content even when empty, and the separator is added even to
  // an empty document.
  struct Case {
    const char* name;
    ComposeDoc doc;
    std::optional<ComposeDoc> signature;
    ComposeDoc expected;
  };
  const Case cases[] = {
      {"signature of spaces", body, ComposeDoc{{spaces, spaces}}, body},
      {"signature without blocks", body, ComposeDoc{}, body},
      {"empty document and one line", ComposeDoc{}, ComposeDoc{{line}}, ComposeDoc{{separator, line}}},
      {"a table is content", body, table_only, ComposeDoc{{body.blocks[0], separator, TableBlock{}}}},
      {"blank blocks of a signature with content are kept", body, ComposeDoc{{spaces, line}},
       ComposeDoc{{body.blocks[0], separator, spaces, line}}},
  };
  for (const Case& c : cases) EXPECT_EQ(compose::with_signature(c.doc, c.signature), c.expected) << c.name;
}

}  // namespace
}  // namespace velmorant
