#include "velmorant/store/drafts/draft_files.hpp"

#include <gtest/gtest.h>

#include "drafts/draft_fixture.hpp"
#include "velmorant/store/ai/content_reads.hpp"
#include "velmorant/store/reads/thread_detail.hpp"

namespace velmorant {
namespace {

using draft_testing::DraftFixture;

class DraftFiles : public DraftFixture {
 protected:
  DraftFiles() { db_.exec("INSERT INTO blob(sha256, size, last_access) VALUES ('s1', 2097152, 0)"); }
  Result<std::int64_t> attach(std::int64_t draft_id, std::uint64_t size = 2097152) {
    return db_.write([&](WriteTx& tx) {
      return drafts::add_attachment(tx, draft_id, "s1", "report.pdf", std::string_view("application/pdf"), size);
    });
  }
  Status detach(std::int64_t attachment_id) {
    return db_.write([&](WriteTx& tx) { return drafts::remove_attachment(tx, attachment_id); });
  }
  Status drop(std::int64_t draft_id, std::int64_t source_file) {
    return db_.write([&](WriteTx& tx) { return drafts::drop_carried_file(tx, draft_id, source_file); });
  }
  std::int64_t paperclip(std::int64_t draft_id) { return message_int(load(draft_id).message_id, "has_attachments"); }
  // A file on the root message, which forwards of it carry.
  std::int64_t source_file(const std::string& remote_id, const std::string& name) {
    db_.exec("INSERT INTO attachment(message_id, remote_id, filename, mime, size, is_inline) VALUES (" +
             std::to_string(root_) + ", " + (remote_id.empty() ? "NULL" : "'" + remote_id + "'") + ", '" + name +
             "', 'text/plain', 7, 0); UPDATE message SET has_attachments = 1, body_state = 2 WHERE id = " +
             std::to_string(root_));
    return count("SELECT max(id) FROM attachment");
  }
};

TEST_F(DraftFiles, AddingAFileIsAnEditWhoseSaveIsDueNow) {
  const std::int64_t id = open_new();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(db_.write([&](WriteTx& tx) { return drafts::save_edit(tx, id, edit_to("a@x")); }));
  }
  db_.set_now(db_.now() + 1000);  // the save is due in four seconds
  auto file = attach(id);
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(db_.rows_of("SELECT draft_id, sha256, filename, mime, size, state FROM draft_attachment"),
            std::vector<std::string>{std::to_string(id) + "|s1|report.pdf|application/pdf|2097152|pending"});
  EXPECT_EQ(draft_int(id, "rev"), 4);
  EXPECT_EQ(db_.rows_of("SELECT not_before FROM pending_mutation"), std::vector<std::string>{std::to_string(db_.now())});
  EXPECT_EQ(paperclip(id), 1);
  // A size past the largest integer is stored as the largest.
  ASSERT_TRUE(attach(id, std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(count("SELECT max(size) FROM draft_attachment"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(attach(9999).error().kind, CoreError::Kind::NotFound);
}

TEST_F(DraftFiles, FilesOfADraftNoLongerBeingEditedCannotChange) {
  const std::int64_t id = open_new();
  const std::int64_t file = attach(id).value();
  const std::int64_t forward = open(ComposeSpec::forward(root_));
  const std::int64_t carried = source_file("r1", "a.txt");
  for (const char* state : {"held", "sending", "discarded"}) {
    db_.exec(std::string("UPDATE draft SET state = '") + state + "'");
    const auto rev = draft_int(id, "rev");
    for (auto got : {attach(id).error(), detach(file).error(), drop(forward, carried).error()}) {
      EXPECT_EQ(got.kind, CoreError::Kind::InvalidArgument) << state;
      EXPECT_EQ(got.message, "this draft is no longer being edited") << state;
    }
    EXPECT_EQ(draft_int(id, "rev"), rev);
    EXPECT_EQ(count("SELECT count(*) FROM draft_attachment"), 1);
  }
}

TEST_F(DraftFiles, RemovingFilesKeepsThePaperclipRight) {
  const std::int64_t id = open_new();
  const std::int64_t file = attach(id).value();
  ASSERT_TRUE(detach(file));
  EXPECT_EQ(paperclip(id), 0);
  EXPECT_EQ(count("SELECT count(*) FROM blob"), 1);
  const auto rev = draft_int(id, "rev");
  ASSERT_TRUE(detach(file));  // twice: nothing
  EXPECT_EQ(draft_int(id, "rev"), rev);

  source_file("r1", "a.txt");
  const std::int64_t forward = open(ComposeSpec::forward(root_));
  const std::int64_t own = attach(forward).value();
  ASSERT_TRUE(detach(own));
  EXPECT_EQ(paperclip(forward), 1);  // it still carries the source's file
}

TEST_F(DraftFiles, TakingACarriedFileOff) {
  const std::int64_t first = source_file("r1", "say \"hi\".txt");
  const std::int64_t second = source_file("", "no-id.txt");
  const std::int64_t forward = open(ComposeSpec::forward(root_));
  ASSERT_TRUE(drop(forward, first));
  ASSERT_TRUE(drop(forward, first));  // no longer carried: nothing
  EXPECT_EQ(draft_text(forward, "dropped_json"), "[{\"source_id\":\"r1\",\"filename\":\"say \\\"hi\\\".txt\",\"size\":7}]");
  EXPECT_EQ(draft_int(forward, "rev"), 1);
  EXPECT_EQ(paperclip(forward), 1);
  EXPECT_EQ(drop(forward, second).error().message, "this file has no id on the provider yet");
  EXPECT_EQ(drop(forward, 424242).has_value(), true);
  EXPECT_EQ(drop(9999, first).error().kind, CoreError::Kind::NotFound);
  // With every file off, the paperclip goes unless the source's list is incomplete.
  db_.exec("DELETE FROM attachment WHERE id = " + std::to_string(second));
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return drafts::attachments_changed(tx, load(forward), false); }));
  db_.exec("UPDATE message SET body_state = 1 WHERE id = " + std::to_string(root_));
  const std::int64_t third = source_file("r3", "c.txt");
  db_.exec("UPDATE message SET body_state = 1 WHERE id = " + std::to_string(root_));
  ASSERT_TRUE(drop(forward, third));
  EXPECT_EQ(paperclip(forward), 1);
}

// A message sent and not yet taken by the provider (held, or queued while offline) has its
// paperclip in the list and its files in the reader: the draft's own and the forwarded ones it
// carries, each one the reader can open. The attachment table has no row for them yet.
TEST_F(DraftFiles, AHeldSendShowsTheDraftsFilesInItsThreadAndOpensThem) {
  const std::int64_t carried = source_file("r1", "a.txt");
  const std::int64_t taken_off = source_file("r2", "b.txt");
  const std::int64_t forward = open(ComposeSpec::forward(root_));
  ASSERT_TRUE(drop(forward, taken_off));
  ASSERT_TRUE(attach(forward));
  const std::int64_t message = load(forward).message_id;
  const auto files = [&] {
    auto got = read::thread_detail(*db_.store().readers, load(forward).thread_id);
    EXPECT_TRUE(got && *got);
    std::vector<AttachmentRecord> out;
    if (!got || !*got) return out;
    for (const auto& m : (**got).messages)
      if (m.id == message) out = m.attachments;
    return out;
  };
  for (const char* state : {"editing", "held", "sending"}) {
    SCOPED_TRACE(state);
    if (std::string_view(state) == "held") ASSERT_TRUE(send(forward, edit_to("ann@x")));
    if (std::string_view(state) == "sending") db_.exec("UPDATE draft SET state = 'sending' WHERE id = " + std::to_string(forward));
    EXPECT_EQ(message_int(message, "has_attachments"), 1);
    const auto shown = files();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].id, carried);
    EXPECT_EQ(shown[0].filename, "a.txt");
    EXPECT_EQ(shown[1].filename, "report.pdf");
    EXPECT_EQ(shown[1].mime, "application/pdf");
    EXPECT_EQ(shown[1].size, 2097152u);
    EXPECT_EQ(shown[1].sha256, std::optional<std::string>("s1"));
    EXPECT_TRUE(is_draft_file_id(shown[1].id));
    auto file = db_.read([&](db::Connection& c) { return queries::attachment_file_row(c, shown[1].id); });
    ASSERT_TRUE(file && *file);
    EXPECT_EQ((**file).filename, "report.pdf");
    EXPECT_EQ((**file).sha256, std::optional<std::string>("s1"));
  }
  // A discarded draft's files are no longer its message's.
  db_.exec("UPDATE draft SET state = 'discarded' WHERE id = " + std::to_string(forward));
  EXPECT_TRUE(files().empty());
}

TEST_F(DraftFiles, Signatures) {
  auto set = [&](const ComposeDoc& doc, std::optional<std::int64_t> draft) {
    return db_.write([&](WriteTx& tx) { return accounts::set_signature(tx, account_, doc, draft); });
  };
  ComposeDoc blank;
  blank.blocks.emplace_back(TextBlock{{}, {}, {TextRun{"   "}}});
  ASSERT_TRUE(set(blank, std::nullopt));
  EXPECT_EQ(db_.rows_of("SELECT coalesce(signature_json, 'NULL'), signature_offered FROM account"),
            std::vector<std::string>{"NULL|1"});
  const ComposeDoc sig = edit_to("a@x", "-- Me").doc;
  const std::int64_t open_one = open_new(), held = open_new();
  db_.exec("UPDATE draft SET state = 'held' WHERE id = " + std::to_string(held));
  ASSERT_TRUE(set(sig, held));
  EXPECT_EQ(draft_int(held, "rev"), 0);
  EXPECT_EQ(load(held).signature, std::nullopt);
  ASSERT_TRUE(set(sig, open_one));
  EXPECT_EQ(load(open_one).signature, sig);
  EXPECT_EQ(draft_int(open_one, "rev"), 1);
  EXPECT_EQ(db_.rows_of("SELECT not_before FROM pending_mutation"),
            std::vector<std::string>{std::to_string(db_.now() + 5000)});
  EXPECT_EQ(read::account_signature(*db_.store().readers, account_).value(), sig);
  EXPECT_EQ(set(sig, 9999).error().kind, CoreError::Kind::NotFound);
  EXPECT_EQ(db_.write([&](WriteTx& tx) { return accounts::set_signature(tx, 9999, sig, std::nullopt); }).error().kind,
            CoreError::Kind::NotFound);
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return accounts::mark_signature_offered(tx, 9999); }));
}

TEST_F(DraftFiles, UntouchedDraftsAreRemovedAtStartUp) {
  const std::int64_t untouched = open(ComposeSpec::reply(reply_, false));
  const std::int64_t thread = load(untouched).thread_id;
  const std::int64_t edited = open_new();
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return drafts::save_edit(tx, edited, edit_to("a@x")); }));
  const std::int64_t with_file = open(ComposeSpec::forward(reply_));
  ASSERT_TRUE(attach(with_file));
  auto n = db_.write([&](WriteTx& tx) { return drafts::remove_untouched_drafts(tx); });
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(db_.rows_of("SELECT id FROM draft ORDER BY id"),
            (std::vector<std::string>{std::to_string(edited), std::to_string(with_file)}));
  EXPECT_EQ(count("SELECT count(*) FROM message WHERE thread_id = " + std::to_string(thread)), 3);
  expect_index_consistent();
}

}  // namespace
}  // namespace velmorant
