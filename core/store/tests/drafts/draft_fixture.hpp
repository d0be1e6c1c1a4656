// A mail store with one account, its role folders and a conversation of two received messages,
// and short ways to open, load and inspect drafts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <map>
#include <vector>

#include "support/mail_fixture.hpp"
#include "velmorant/store/sync/draft_load.hpp"
#include "velmorant/store/drafts/draft_edit.hpp"
#include "velmorant/store/drafts/draft_open.hpp"
#include "velmorant/store/drafts/draft_send.hpp"
#include "velmorant/store/drafts/draft_work.hpp"
#include "velmorant/store/changes/undo.hpp"
#include "velmorant/store/changes/outbox_delivery.hpp"

namespace velmorant::draft_testing {

// A provider as the draft task sees it: saved drafts by handle, sent and deleted messages.
struct FakeDraftProvider {
  std::map<std::string, std::string> drafts;  // handle -> provider id of the draft's message
  std::vector<std::string> sent;              // provider ids of sent messages
  std::vector<std::string> deleted;           // handles deleted
  std::optional<std::string> save_failure;    // every save fails for good with this text
  // One counter numbers saved drafts and sent messages alike: after a first save as pd1 and pm1,
  // the next send is sent2.
  int next = 1;
};

// Plays the sync engine's draft task: one writer job per step, as the engine runs them.
class DraftDriver {
 public:
  // Both references are kept, so the store and the provider must outlive the driver.
  DraftDriver(mail_testing::MailStore& db, FakeDraftProvider& provider) : db_(db), provider_(provider) {}

  // Passes over the account's due draft work until none is left; gives the kinds it handled.
  std::vector<std::string> run(std::int64_t account_id) {
    // A pass that handles nothing ends the loop. The count starts at 1, unlike the empty list's
    // size of 0, so that the first pass runs at all; each handled item must then stop being due,
    // or the run would not end.
    std::vector<std::string> done;
    for (std::size_t before = 1; before != done.size();) {
      before = done.size();
      pass(account_id, done);
    }
    return done;
  }

 private:
  void pass(std::int64_t account_id, std::vector<std::string>& done) {
    auto due = db_.write([&](WriteTx& tx) { return drafts::due_work(tx, account_id, 10); });
    EXPECT_TRUE(due) << (due ? "" : due.error().message);
    // A failed read gives an empty list, so it is reported as a test failure and the run ends.
    for (const DueDraftWork& item : due.value_or(std::vector<DueDraftWork>{})) {
      // Noted before the work is done, so the list also names items whose jobs fail.
      done.push_back(item.kind);
      if (!item.draft) {
        job([&](WriteTx& tx) { return outbox::delete_row(tx, item.mutation); });
      } else if (item.kind == "draft_save") {
        save(item);
      } else if (item.kind == "draft_send") {
        // The mark is a write of its own, made before the provider gets the message. The push must
        // come before finish_send, which is given the id just pushed.
        job([&](WriteTx& tx) { return drafts::mark_sending(tx, *item.draft); });
        provider_.sent.push_back("sent" + std::to_string(provider_.next++));
        job([&](WriteTx& tx) { return drafts::finish_send(tx, item.mutation, *item.draft, provider_.sent.back()); });
      } else {
        // Kinds other than save and send are treated as a delete. Without a handle the provider is
        // left alone, but finish_discard still runs to settle the draft in the store.
        if (item.handle) {
          provider_.drafts.erase(item.handle->first);
          provider_.deleted.push_back(item.handle->first);
        }
        job([&](WriteTx& tx) { return drafts::finish_discard(tx, item.mutation, *item.draft); });
      }
    }
  }

  void save(const DueDraftWork& item) {
    const std::int64_t draft = *item.draft;
    job([&](WriteTx& tx) { return drafts::set_attachment_states(tx, draft, "uploading"); });
    // A failing save marks the files and records the error in one write, then returns before a
    // number is drawn or a handle recorded.
    if (provider_.save_failure) {
      job([&](WriteTx& tx) -> Status {
        if (auto st = drafts::set_attachment_states(tx, draft, "failed"); !st) return st;
        return drafts::set_last_error(tx, item.mutation, draft, *provider_.save_failure);
      });
      return;
    }
    // The revision is read before the provider is changed and passed on to record_saved, so the
    // store learns which version was saved.
    auto rev = db_.read([&](db::Connection& c) { return drafts::load_draft(c, draft); });
    ASSERT_TRUE(rev);
    drafts::SavedDraft saved;
    // A draft saved before keeps both its ids, so the provider's map holds one entry per draft
    // however often it is saved; only a first save draws a number and records a handle.
    if (item.handle) {
      saved.draft_id = item.handle->first;
      saved.message_id = item.handle->second;
    } else {
      const std::string n = std::to_string(provider_.next++);
      saved.draft_id = "pd" + n;
      saved.message_id = "pm" + n;
      job([&](WriteTx& tx) { return drafts::record_handle(tx, draft, saved); });
    }
    provider_.drafts[saved.draft_id] = saved.message_id;
    job([&](WriteTx& tx) -> Status {
      if (auto st = drafts::set_attachment_states(tx, draft, "done"); !st) return st;
      return drafts::record_saved(tx, item.mutation, draft, rev->rev, saved);
    });
  }
  // Runs one body as one write. A failure is reported but does not stop the caller, so the steps
  // after it still run.
  template <class Body>
  void job(Body body) {
    auto done = db_.write([&](WriteTx& tx) -> Status { return body(tx); });
    EXPECT_TRUE(done) << (done ? "" : done.error().message);
  }

  mail_testing::MailStore& db_;
  FakeDraftProvider& provider_;
};

class DraftFixture : public mail_testing::MailFixture {
 protected:
  // The root is dated 1000 and the reply 2000, which makes the reply the thread's newest mail.
  // Tests count on these two messages being the only ones at the start.
  DraftFixture() {
    auto root = mail_testing::conversation_message("root", 1000);
    root.recipients = {{"me@example.com", std::nullopt}};
    root_ = insert(root).message_id;
    reply_ = insert(mail_testing::conversation_message("r1", 2000)).message_id;
  }

  // A refusal fails the test and gives -1. The check is EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  std::int64_t open(const ComposeSpec& spec) {
    auto id = db_.write([&](WriteTx& tx) { return drafts::open_draft(tx, spec); });
    EXPECT_TRUE(id) << (id ? "" : id.error().message);
    return id.value_or(-1);
  }
  std::int64_t open_new() { return open(ComposeSpec::new_message(account_)); }
  DraftRecord load(std::int64_t draft_id) {
    auto d = read::load_draft(*db_.store().readers, draft_id);
    EXPECT_TRUE(d) << (d ? "" : d.error().message);
    return d.value_or(DraftRecord{});
  }
  // An absent value comes back as the text NULL, so a test can compare it like any other.
  std::string draft_text(std::int64_t draft_id, const std::string& column) {
    return db_.text_of("SELECT " + column + " FROM draft WHERE id = " + std::to_string(draft_id)).value_or("NULL");
  }
  std::int64_t draft_int(std::int64_t draft_id, const std::string& column) {
    return count("SELECT " + column + " FROM draft WHERE id = " + std::to_string(draft_id));
  }
  std::int64_t message_int(std::int64_t message_id, const std::string& column) {
    return count("SELECT " + column + " FROM message WHERE id = " + std::to_string(message_id));
  }
  // The default condition is true for every row and so counts the whole table.
  std::int64_t outbox_rows(const std::string& where = "1") {
    return count("SELECT count(*) FROM pending_mutation WHERE " + where);
  }
  // The order is fixed so that the result can be compared with a plain vector.
  std::vector<std::string> containers_of(std::int64_t message_id) {
    return db_.rows_of("SELECT container_id FROM message_container WHERE message_id = " + std::to_string(message_id) +
                       " ORDER BY container_id");
  }
  // An edit with one recipient and one paragraph.
  static ComposeEdit edit_to(std::string email, std::string text = "Hello") {
    ComposeEdit e;
    e.to = {Address{std::nullopt, std::move(email)}};
    e.subject = "Subject";
    e.doc.blocks.emplace_back(TextBlock{{}, {}, {TextRun{std::move(text)}}});
    return e;
  }
  // The last argument is the hold in milliseconds: a send at time t may leave from t + 10000.
  Result<std::string> send(std::int64_t draft_id, const ComposeEdit& edit, bool archive = false) {
    return db_.write([&](WriteTx& tx) { return drafts::queue_send(tx, draft_id, edit, archive, 10000); });
  }
  Result<UndoOutcome> undo(const std::string& token) {
    return db_.write([&](WriteTx& tx) { return outbox::undo(tx, token); });
  }

  std::int64_t root_ = 0, reply_ = 0;
};

}  // namespace velmorant::draft_testing
