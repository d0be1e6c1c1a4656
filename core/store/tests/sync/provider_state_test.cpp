/*
 * Runs messages::apply_flags and messages::apply_headers on rows stored through MailFixture and
 * compares the tables and the number of changed rows afterwards. Each of the two fixtures wraps
 * one call in one write job, so a test can tell a write that was skipped from one that stored the
 * same values again. The flag tests also read the answer and the touched threads, which are filled
 * in even when no row changes. The header tests apply headers to a message that is already stored,
 * and one of them follows the effect into its thread.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/mail_fixture.hpp"
#include "velmorant/store/sync/provider_state.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::message;

constexpr std::int64_t kT0 = 1'690'000'000'000;

class ProviderFlags : public MailFixture {
 protected:
  // Applies `change` to message `id` in one job; gives the result and the rows the job changed.
  struct Applied {
    // Starts as an empty success, so a job that never ran would look like success here; the check
    // on the job in apply() covers that.
    Result<AppliedFlags> flags = AppliedFlags{};
    std::int64_t rows_changed = 0;
    std::set<std::int64_t> touched;
  };
  Applied apply(std::int64_t id, const FlagChange& change, bool multi = true) {
    Applied out;
    // The job returns success even when apply_flags fails. The error stays in `flags` for the test
    // to read, and EXPECT_TRUE(done) speaks for the transaction alone.
    auto done = db_.write([&](WriteTx& tx) -> Status {
      // total_changes is a running total of the connection, so it is read on both sides of the
      // call and the difference belongs to this call.
      const std::int64_t before = tx.conn.total_changes();
      out.flags = messages::apply_flags(tx, account_, multi, id, change, out.touched);
      out.rows_changed = tx.conn.total_changes() - before;
      return {};
    });
    EXPECT_TRUE(done);
    return out;
  }
};

// The column has three values but a report has two, so only a change between 1 and not 1 is
// written. Stored 2 with "not flagged" already agrees and stays 2, where writing the report
// plainly would give 0 and lose the completed state; stored 2 with "flagged" becomes 1.
TEST_F(ProviderFlags, FlaggednessDecidesWhetherTheFlagStateIsWritten) {
  struct Case {
    const char* name;
    std::int64_t stored;
    bool reported;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"complete stays when reported not flagged", 2, false, 2},
      {"complete becomes flagged", 2, true, 1},
      {"flagged cleared", 1, false, 0},
      {"none flagged", 0, true, 1},
      {"flagged stays flagged", 1, true, 1},
  };
  for (const Case& c : cases) {
    const auto id = insert(message(std::string("r-") + c.name, kT0)).message_id;
    // The state is set directly, so each case starts from its own stored value on its own message.
    db_.exec("UPDATE message SET flag_state = " + std::to_string(c.stored) + " WHERE id = " + std::to_string(id));
    FlagChange f;
    f.flagged = c.reported;
    const auto got = apply(id, f);
    ASSERT_TRUE(got.flags) << c.name;
    // The answer repeats what was reported, not the column: in the first case it says false while
    // the row keeps 2.
    EXPECT_EQ(got.flags->flagged, c.reported) << c.name;
    EXPECT_EQ(count("SELECT flag_state FROM message WHERE id = " + std::to_string(id)), c.expected) << c.name;
  }
}

// Reports every field with the value the message already has. Replacing links by deleting and
// inserting them again would leave the same tables but a count above zero, which is what this test
// rules out.
TEST_F(ProviderFlags, AReportMatchingTheStoredStateWritesNothingAndStillReportsIt) {
  RemoteMessage m = message("r1", kT0);
  m.read = true;
  m.labels = {"Work"};
  m.focused = false;
  const auto id = insert(m).message_id;

  FlagChange f;
  f.read = true;
  f.flagged = false;
  f.focused = false;
  f.labels = std::vector<std::string>{"Work"};
  f.containers = std::vector<std::string>{"INBOX"};
  const auto got = apply(id, f);
  ASSERT_TRUE(got.flags);
  EXPECT_EQ(got.rows_changed, 0);
  EXPECT_EQ(got.flags->read, true);
  // Containers are reported by remote id and answered as local row ids.
  EXPECT_EQ(got.flags->containers, (std::set<std::int64_t>{inbox_}));
  ASSERT_TRUE(got.flags->labels);
  EXPECT_EQ(got.flags->labels->size(), 1u);
  EXPECT_EQ(got.touched, (std::set<std::int64_t>{thread_of(id)}));

  // Nothing reported: nothing written, nothing in the answer, the thread still touched.
  const auto empty = apply(id, FlagChange{});
  ASSERT_TRUE(empty.flags);
  EXPECT_EQ(*empty.flags, AppliedFlags{});
  EXPECT_EQ(empty.rows_changed, 0);
  EXPECT_EQ(empty.touched.size(), 1u);
}

// A present label list replaces the server labels, so an empty one removes them, while an absent
// one leaves them alone. The label of kind "local" stays, since the provider's list does not speak
// for it.
TEST_F(ProviderFlags, LabelsAndContainersAreReplacedFocusedIsSet) {
  const auto id = insert(message("r1", kT0)).message_id;
  const auto local = db_.add_label(account_, "local", std::nullopt, "Mine");
  const auto server = db_.add_label(account_, "server", std::string("S1"), "Server");
  db_.exec("INSERT INTO message_label(message_id, label_id) VALUES (" + std::to_string(id) + ", " +
           std::to_string(local) + "), (" + std::to_string(id) + ", " + std::to_string(server) + ")");

  FlagChange f;
  f.focused = false;
  f.labels = std::vector<std::string>{};
  // The message starts in the Inbox; neither name here is the Inbox, so its old link must go.
  // "NEW-FOLDER" has no row yet, and the call creates one to link to instead of failing.
  f.containers = std::vector<std::string>{"ARCHIVE", "NEW-FOLDER"};
  const auto got = apply(id, f);
  ASSERT_TRUE(got.flags);
  EXPECT_EQ(got.flags->labels, std::set<std::int64_t>{});  // present and empty
  EXPECT_EQ(db_.rows_of("SELECT label_id FROM message_label"), std::vector<std::string>{std::to_string(local)});
  EXPECT_EQ(count("SELECT focused FROM message"), 0);
  const auto created = db_.int_of("SELECT id FROM container WHERE remote_id = 'NEW-FOLDER' AND name = ''");
  ASSERT_TRUE(created);
  EXPECT_EQ(got.flags->containers, (std::set<std::int64_t>{archive_, *created}));
  EXPECT_EQ(db_.rows_of("SELECT container_id FROM message_container ORDER BY container_id"),
            (std::vector<std::string>{std::to_string(archive_), std::to_string(*created)}));
}

// With `multi` false, a container list of any size but one is refused, and the message gives the
// size. With `multi` true an empty list is fine and leaves the message in no folder.
TEST_F(ProviderFlags, AnExclusiveFolderAccountNeedsExactlyOneContainer) {
  const auto id = insert(message("r1", kT0)).message_id;
  struct Case {
    std::vector<std::string> containers;
    bool multi;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {{"INBOX", "ARCHIVE"}, false, "an exclusive-folder account needs exactly one container, got 2"},
      {{}, false, "an exclusive-folder account needs exactly one container, got 0"},
      {{}, true, ""},
      {{"ARCHIVE"}, false, ""},
  };
  // The cases share one message, so what an accepted case stored is where the next one starts.
  for (const Case& c : cases) {
    FlagChange f;
    f.read = true;
    f.containers = c.containers;
    const auto got = apply(id, f, c.multi);
    if (*c.error == '\0') {
      EXPECT_TRUE(got.flags) << c.containers.size();
    } else {
      ASSERT_FALSE(got.flags);
      EXPECT_EQ(got.flags.error(), CoreError::invalid_argument(c.error));
    }
  }
}

// No message has id 999. The failure is a store error, not an empty answer, and no row is written
// before it is found.
TEST_F(ProviderFlags, AMissingMessageIsAStoreError) {
  FlagChange f;
  f.read = true;
  const auto got = apply(999, f);
  ASSERT_FALSE(got.flags);
  EXPECT_TRUE(got.flags.error().is_store());
  EXPECT_EQ(got.rows_changed, 0);
}

}  // namespace
}  // namespace velmorant

namespace velmorant {
namespace {

class ProviderHeaders : public MailFixture {
 protected:
  // Applies the headers in one job; gives the rows the job changed, or -1 on failure.
  std::int64_t apply(std::int64_t id, const MessageHeaders& h) {
    return rows_changed_by([&](WriteTx& tx) { return messages::apply_headers(tx, account_, id, h); });
  }
};

// Follows one set of headers into the columns, the reference rows, the recipient text and the
// participants, then replaces it with a nearly empty set.
TEST_F(ProviderHeaders, ReferencesRecipientsAndFactsAreStoredOnce) {
  const auto id = insert(message("r1", kT0)).message_id;
  MessageHeaders h;
  // Brackets are stripped and the empty "<>" is dropped, while the text column keeps the repeat:
  // "ref-1 ref-1". The reference table holds ref-1 once, although it is named twice here and again
  // in in_reply_to.
  h.references = {"<ref-1>", "ref-1", "<>"};
  h.in_reply_to = " <ref-1> ";
  h.to = {{"to@x", std::nullopt}};
  h.cc = {{"cc@x", std::string("Cc Person")}};
  h.reply_to = {{"reply@x", std::nullopt}};
  // The part in angle brackets is kept as the list id, so "news-42" is stored without the words
  // before it.
  h.list_id = "News list <news-42>";
  h.precedence = "Bulk ";
  // A failure gives -1, so this catches an error as well as a call that wrote nothing.
  EXPECT_GT(apply(id, h), 0);
  // auto_submitted reads 1 although that header was not set, so the stored fact draws on the other
  // headers too.
  EXPECT_EQ(db_.rows_of("SELECT in_reply_to, references_, headers_state, bulk_header, auto_submitted, list_id,"
                        " has_invite FROM message"),
            std::vector<std::string>{"ref-1|ref-1 ref-1|2|1|1|news-42|0"});
  EXPECT_EQ(db_.rows_of("SELECT ref_id FROM message_ref"), std::vector<std::string>{"ref-1"});
  // Each recipient is the name, a space and the address. The first has no name, hence the leading
  // space; the reply address is a participant but is not in this text.
  EXPECT_EQ(db_.text_of("SELECT to_ FROM message_text"), " to@x, Cc Person cc@x");
  EXPECT_EQ(db_.rows_of("SELECT c.email || ' ' || p.role FROM message_participant p JOIN contact c"
                        " ON c.id = p.contact_id WHERE p.role > 0 ORDER BY p.role"),
            (std::vector<std::string>{"to@x 1", "cc@x 2", "reply@x 4"}));

  // The same headers again change nothing at all.
  EXPECT_EQ(apply(id, h), 0);

  // No references: none stored, no merge; the facts follow the new headers.
  MessageHeaders plain;
  plain.auto_submitted = "No";
  plain.precedence = "first-class";
  plain.list_id = "  ";
  EXPECT_GT(apply(id, plain), 0);
  // coalesce shows NULL as "-", so the blank list id is seen to be stored as NULL and not as
  // spaces.
  EXPECT_EQ(db_.rows_of("SELECT coalesce(in_reply_to, '-'), references_, bulk_header, auto_submitted,"
                        " coalesce(list_id, '-') FROM message"),
            std::vector<std::string>{"-||0|0|-"});
  EXPECT_EQ(db_.text_of("SELECT to_ FROM message_text"), "");
}

// The subjects differ, so the messages start in separate threads, and the reply header alone
// brings them together. One thread row is left, so the emptied thread is removed as well.
TEST_F(ProviderHeaders, ReferencesJoinTheThreadsTheyName) {
  RemoteMessage parent = message("parent", kT0, "Plan");
  parent.message_id = "<parent@x>";
  const auto p = insert(parent).message_id;
  const auto c = insert(message("child", kT0 + 1, "Something else")).message_id;
  ASSERT_NE(thread_of(p), thread_of(c));
  MessageHeaders h;
  h.in_reply_to = "<parent@x>";
  apply(c, h);
  EXPECT_EQ(thread_of(p), thread_of(c));
  EXPECT_EQ(count("SELECT count(*) FROM thread"), 1);
  expect_index_consistent();

  // Written without the helper, which turns a failure into -1 and would hide the kind of error.
  const auto missing = db_.write([&](WriteTx& tx) { return messages::apply_headers(tx, account_, 999, h); });
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_store());
}

}  // namespace
}  // namespace velmorant
