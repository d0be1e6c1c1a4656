/*
 * Checks the reads that sync depends on: lookups between local and remote ids, cursors, outbox
 * counts, due times, drafts, signatures and label operations. Most tests put rows in with plain
 * SQL, change one thing at a time and read again, so the order of the steps matters within a test.
 * The queries take a connection and run through the fixture's read helper, while the functions in
 * read:: take the reader pool. Absence is mostly an empty optional or list, and the tests also pin
 * down where it is an error.
 */
#include "velmorant/store/sync/sync_reads.hpp"

#include <gtest/gtest.h>

#include "support/mail_fixture.hpp"
#include "velmorant/store/reads/pooled_reads.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::message;

class SyncReads : public MailFixture {
 protected:
  // Reports a failed read with its text and still returns it, so callers may dereference only
  // where success is expected. Tests that want an error call db_.read directly. The error is
  // touched only when the check fails, since the streamed part runs only then.
  template <class Op>
  auto read(Op op) {
    auto r = db_.read(op);
    EXPECT_TRUE(r) << r.error().message;
    return r;
  }
  std::string id(std::int64_t v) { return std::to_string(v); }
  // A queued change row; `targets` is a JSON array of message ids.
  void change(std::int64_t id, const std::string& kind, const std::string& state, std::int64_t not_before,
              std::optional<std::int64_t> next_attempt, const std::string& targets = "[]",
              const std::string& args = "{}", std::int64_t account = -1) {
    // The values go into the SQL unescaped, so no argument may hold a single quote. `this->id` is
    // needed because the parameter `id` hides the member function. The client id is built from the
    // row id and stays unique with it, and a negative account means the fixture's own.
    db_.exec("INSERT INTO pending_mutation(id, client_uuid, account_id, kind, targets, args, state, not_before,"
             " next_attempt_at) VALUES (" + this->id(id) + ", 'u" + this->id(id) + "', " +
             this->id(account < 0 ? account_ : account) + ", '" + kind + "', '" + targets + "', '" + args + "', '" +
             state + "', " + this->id(not_before) + ", " + (next_attempt ? this->id(*next_attempt) : "NULL") + ")");
  }
};

TEST_F(SyncReads, LookupsByMessageContainerCursorAndRemoteIds) {
  const auto a = insert(message("ra", 1000)).message_id;
  const auto b = insert(message("rb", 2000)).message_id;
  const auto other = db_.add_account("other@example.com", true);

  auto ref = read([&](db::Connection& c) { return queries::message_remote_ref(c, a); });
  EXPECT_EQ(*ref, (std::optional<MessageRemoteRef>{MessageRemoteRef{account_, "ra"}}));
  // A missing row is an empty optional in a successful read, not an error.
  EXPECT_FALSE(read([&](db::Connection& c) { return queries::message_remote_ref(c, b + 50); })->has_value());

  EXPECT_EQ(*read([&](db::Connection& c) { return queries::container_remote_id(c, inbox_); }),
            std::optional<std::string>{"INBOX"});
  EXPECT_FALSE(read([&](db::Connection& c) { return queries::container_remote_id(c, 999); })->has_value());

  // An id the provider never gave ("local:" and a draft's own id) is never handed out.
  const auto unsaved = insert(message("local:0123", 3000)).message_id;
  EXPECT_FALSE(read([&](db::Connection& c) { return queries::message_remote_ref(c, unsaved); })->has_value());
  EXPECT_FALSE(read::message_remote_ref(*db_.store().readers, unsaved)->has_value());
  const auto local_folder = db_.add_container(account_, "local:folder-1");
  EXPECT_FALSE(read([&](db::Connection& c) { return queries::container_remote_id(c, local_folder); })->has_value());
  // The test for the "local:" prefix minds case, so "Local:x" counts as an id the provider gave.
  const auto cased = insert(message("Local:x", 3001, "Cased")).message_id;
  EXPECT_TRUE(read([&](db::Connection& c) { return queries::message_remote_ref(c, cased); })->has_value());

  auto ids = read([&](db::Connection& c) {
    // The answer follows the order asked, repeats a repeated id and skips an unknown one: rb,
    // missing, ra, rb gives b, a, b. Positions therefore stop lining up with the request once an
    // id is missing.
    return queries::message_ids_by_remote_id(c, account_, {"rb", "missing", "ra", "rb"});
  });
  EXPECT_EQ(*ids, (std::vector<std::int64_t>{b, a, b}));
  // Remote ids are looked up within one account, so "ra" is not found from the other one.
  EXPECT_TRUE(read([&](db::Connection& c) { return queries::message_ids_by_remote_id(c, other, {"ra"}); })->empty());
  EXPECT_TRUE(read([&](db::Connection& c) { return queries::message_ids_by_remote_id(c, account_, {}); })->empty());

  // Messages stored without a body, in the order asked; unknown ids are skipped.
  db_.exec("UPDATE message SET body_state = 0");
  db_.exec("UPDATE message SET body_state = 1 WHERE id = " + id(a));
  // The message with a "local:" id is returned here, unlike in the remote lookups, since this read
  // deals in local ids.
  EXPECT_EQ(*read::ids_without_body(*db_.store().readers, {b + 900, b, a, unsaved}),
            (std::vector<std::int64_t>{b, unsaved}));
  EXPECT_TRUE(read::ids_without_body(*db_.store().readers, {})->empty());

  EXPECT_FALSE(read([&](db::Connection& c) { return queries::last_synced_at(c, account_); })->has_value());
  // A cursor row with NULL values must read the same as no row at all.
  db_.exec("INSERT INTO sync_cursor(account_id, scope, cursor, synced_at) VALUES"
           " (" + id(account_) + ", 'x', NULL, NULL)");
  EXPECT_FALSE(read([&](db::Connection& c) { return queries::last_synced_at(c, account_); })->has_value());
  EXPECT_FALSE(read([&](db::Connection& c) { return queries::sync_cursor(c, account_, "x"); })->has_value());
  EXPECT_FALSE(read([&](db::Connection& c) { return queries::sync_cursor(c, account_, "never"); })->has_value());
  db_.exec("INSERT INTO sync_cursor(account_id, scope, cursor, synced_at) VALUES"
           " (" + id(account_) + ", 'y', 'c1', 1000), (" + id(account_) + ", 'z', 'c2', 5000),"
           " (" + id(other) + ", 'y', 'c3', 9000)");
  // The latest time over the account's scopes is taken: 5000 from 1000 and 5000, with the NULL row
  // ignored and the 9000 of the other account left out.
  EXPECT_EQ(*read([&](db::Connection& c) { return queries::last_synced_at(c, account_); }),
            std::optional<std::int64_t>{5000});
  EXPECT_EQ(*read([&](db::Connection& c) { return queries::sync_cursor(c, account_, "y"); }),
            std::optional<std::string>{"c1"});
}

// Goes through the counts, then the next due time, then the sends in flight, over one growing set
// of changes.
TEST_F(SyncReads, OutboxCountsAndChangeTimes) {
  change(1, "archive", "queued", 1000, 5000);
  change(2, "archive", "inflight", 10, std::nullopt);
  change(3, "archive", "acked", 10, std::nullopt);
  change(4, "archive", "failed", 10, std::nullopt);
  change(5, "draft_send", "failed", 10, std::nullopt);
  change(6, "flag", "queued", 3000, std::nullopt);
  change(7, "draft_save", "queued", 5, std::nullopt, "[1]");
  auto counts = read([&](db::Connection& c) { return queries::outbox_counts(c, account_); });
  // Four are open (1, 2, 6 and 7, queued or in flight) and two have failed (4 and 5). The
  // acknowledged change 3 is in neither number.
  EXPECT_EQ(*counts, (OutboxCounts{4, 2, 0}));
  // A send given up without knowing whether it went out is counted apart (while its draft is
  // there); a failed send with another reason, and another change with the same text, are failed
  // changes.
  const auto held = insert(message("given-up", 1000, "Draft", {"DRAFTS"})).message_id;
  db_.exec("INSERT INTO draft(id, client_uuid, account_id, message_id, kind, state) VALUES (9, 'c9', " + id(account_) +
           ", " + id(held) + ", 'new', 'failed')");
  // The target names the message of the draft just stored, which is how the failed send is tied to
  // its draft.
  change(9, "draft_send", "failed", 10, std::nullopt, "[" + id(held) + "]");
  change(10, "draft_send", "failed", 10, std::nullopt);
  change(11, "archive", "failed", 10, std::nullopt);
  // The text holds an apostrophe, which must be doubled inside an SQL literal. Only the first is
  // doubled, so a second one in the constant would break the statement, and a text with none would
  // make replace throw.
  std::string unconfirmed(kUnconfirmedSendText);
  db_.exec("UPDATE pending_mutation SET last_error = '" + unconfirmed.replace(unconfirmed.find('\''), 1, "''") +
           "' WHERE id IN (" + id(9) + ", " + id(11) + ")");
  db_.exec("UPDATE pending_mutation SET last_error = 'refused' WHERE id = " + id(10));
  // Changes 4, 5, 10 and 11 are the four failed ones and 9 is the unconfirmed one. Change 11 has
  // the same text but is no send, and change 10 is a send with another reason.
  EXPECT_EQ(*read([&](db::Connection& c) { return queries::outbox_counts(c, account_); }), (OutboxCounts{4, 4, 1}));
  db_.exec("DELETE FROM pending_mutation WHERE id IN (" + id(9) + ", " + id(10) + ", " + id(11) + ")");
  EXPECT_EQ(*read([&](db::Connection& c) { return queries::outbox_counts(c, 999); }), (OutboxCounts{0, 0}));
  // Change 1 is due at 5000, its next attempt, not at its earlier 1000; change 6 is due at 3000
  // and wins. The queued draft_save at 5 is left out, as draft changes have their own due time,
  // and changes that are not queued do not count.
  EXPECT_EQ(*read([&](db::Connection& c) { return queries::next_change_due(c, account_); }),
            std::optional<std::int64_t>{3000});
  EXPECT_FALSE(read([&](db::Connection& c) { return queries::next_change_due(c, 999); })->has_value());
  // This count takes no account. Change 2 is in flight but is no send, and the send in change 5
  // has failed, so it starts at zero.
  EXPECT_EQ(*read([](db::Connection& c) { return queries::sends_in_flight(c); }), 0u);
  change(8, "draft_send", "inflight", 5, std::nullopt, "[2]");
  EXPECT_EQ(*read([](db::Connection& c) { return queries::sends_in_flight(c); }), 1u);
}

// A send given up unconfirmed is told of until its fate is known or the user has acted on it.
TEST_F(SyncReads, AnUnconfirmedSendCountsUntilItsCopyIsStoredOrItsDraftIsSentAgainOrDiscarded) {
  struct Case {
    const char* name;
    std::string sql;  // run after the send was given up
    std::uint32_t unconfirmed;
  };
  const auto draft_message = insert(message("draft-1", 1000, "Minutes", {"DRAFTS"})).message_id;
  const std::string target = "[" + id(draft_message) + "]";
  // No message has this id, so a change with this target concerns some other draft.
  const std::string other = "[" + id(draft_message + 1000) + "]";
  // Ends before the value of is_draft, which each case adds as 0 or 1 together with the FROM
  // clause. Account and thread come from the draft's message, and the Message-ID is the one the
  // loop gives that message.
  const std::string copy = "INSERT INTO message(account_id, thread_id, remote_id, rfc_message_id, date, is_read, flag_state, "
                           "is_draft) SELECT account_id, thread_id, 'copy-1', 'minutes@example.com', 2000, 1, 0, ";
  // Ends before the container id, which each case supplies.
  const std::string in_folder = "INSERT INTO message_container(message_id, container_id) SELECT id, ";
  const std::string own_in_sent = "UPDATE message_container SET container_id = " + id(sent_) +
                                  " WHERE message_id = " + id(draft_message) + "; ";
  // The draft's message is shared by the cases, so what a case did to its draft mark and folder
  // has to be undone before the next.
  const std::string reset_own = "UPDATE message SET is_draft = 1 WHERE id = " + id(draft_message) +
                                "; UPDATE message_container SET container_id = " + id(drafts_) +
                                " WHERE message_id = " + id(draft_message);
  // The send stops counting when a later send or delete targets the same draft, when the draft is
  // discarded or gone, or when a message with its Message-ID lies in Sent and is no draft. The
  // cases with 1 each miss one of these conditions: another target, another folder, or still a
  // draft.
  const Case cases[] = {
      {"nothing known yet", "", 1},
      {"its draft sent again", "INSERT INTO pending_mutation(id, client_uuid, account_id, kind, targets, args, state, not_before)"
                               " VALUES (30, 'u30', " + id(account_) + ", 'draft_send', '" + target + "', '{}', 'queued', 10)", 0},
      {"its draft discarded", "UPDATE draft SET state = 'discarded'", 0},
      {"its draft deleted", "INSERT INTO pending_mutation(id, client_uuid, account_id, kind, targets, args, state, not_before)"
                            " VALUES (30, 'u30', " + id(account_) + ", 'draft_delete', '" + target + "', '{}', 'queued', 10)", 0},
      {"its draft gone", "DELETE FROM draft", 0},
      {"another draft sent", "INSERT INTO pending_mutation(id, client_uuid, account_id, kind, targets, args, state, not_before)"
                             " VALUES (30, 'u30', " + id(account_) + ", 'draft_send', '" + other + "', '{}', 'queued', 10)", 1},
      {"its copy in Sent", copy + "0 FROM message WHERE id = " + id(draft_message) + "; " + in_folder + id(sent_) +
                               " FROM message WHERE remote_id = 'copy-1'", 0},
      {"a copy elsewhere", copy + "0 FROM message WHERE id = " + id(draft_message) + "; " + in_folder + id(inbox_) +
                               " FROM message WHERE remote_id = 'copy-1'", 1},
      {"a draft in Sent", copy + "1 FROM message WHERE id = " + id(draft_message) + "; " + in_folder + id(sent_) +
                              " FROM message WHERE remote_id = 'copy-1'", 1},
      // The draft's own message, where a provider sends under the draft's own id: in Sent once the
      // provider no longer calls it a draft, and while it does still open.
      {"its own message sent", own_in_sent + "UPDATE message SET is_draft = 0 WHERE id = " + id(draft_message), 0},
      {"its own message in Sent, still a draft", own_in_sent, 1},
      {"its own message no draft, in Drafts", "UPDATE message SET is_draft = 0 WHERE id = " + id(draft_message), 1},
  };
  std::string text(kUnconfirmedSendText);
  text.replace(text.find('\''), 1, "''");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy's folder link goes before the copy, because the link is found through the message
    // row.
    db_.exec("DELETE FROM pending_mutation; DELETE FROM draft; DELETE FROM message_container WHERE message_id IN"
             " (SELECT id FROM message WHERE remote_id = 'copy-1'); DELETE FROM message WHERE remote_id = 'copy-1'");
    db_.exec("UPDATE message SET rfc_message_id = 'minutes@example.com' WHERE id = " + id(draft_message));
    db_.exec(reset_own);
    // Stored again for each case, since some cases discard or delete the draft.
    db_.exec("INSERT INTO draft(id, client_uuid, account_id, message_id, kind, state) VALUES (1, 'c1', " + id(account_) +
             ", " + id(draft_message) + ", 'new', 'failed')");
    // Its id, 20, is below the 30 of the changes that the cases add, so those come later.
    change(20, "draft_send", "failed", 10, std::nullopt, target);
    db_.exec("UPDATE pending_mutation SET last_error = '" + text + "' WHERE id = 20");
    if (!c.sql.empty()) db_.exec(c.sql);
    const auto counts = read([&](db::Connection& conn) { return queries::outbox_counts(conn, account_); });
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->unconfirmed, c.unconfirmed);
    // Settled, it is no failed change either.
    EXPECT_EQ(counts->failed, 0u);
  }
  // The copy is found by the Message-ID of the draft's message, only in Sent, and never as a draft
  // or a local message; or it is the draft's own message, once no draft.
  db_.exec("DELETE FROM message_container WHERE message_id IN (SELECT id FROM message WHERE remote_id = 'copy-1');"
           " DELETE FROM message WHERE remote_id = 'copy-1'");
  // The last case left the draft's message as no draft; it is put back so that only the copy can
  // answer below.
  db_.exec(reset_own);
  db_.exec(copy + "0 FROM message WHERE id = " + id(draft_message) + "; " + in_folder + id(sent_) +
           " FROM message WHERE remote_id = 'copy-1'");
  // A failed read becomes "no copy" here, but the read helper has already reported it as a test
  // failure.
  const auto sent_copy = [&](std::int64_t draft) {
    return read([&](db::Connection& conn) { return queries::sent_copy(conn, draft); }).value_or(std::nullopt);
  };
  EXPECT_EQ(sent_copy(1), std::optional<std::string>("copy-1"));
  // A draft that does not exist gives no copy, not an error.
  EXPECT_FALSE(sent_copy(2).has_value());
  db_.exec("UPDATE message SET rfc_message_id = 'other@example.com' WHERE id = " + id(draft_message));
  EXPECT_FALSE(sent_copy(1).has_value());
  // With no Message-ID there is nothing to match, so a message in Sent must not be taken for the
  // copy.
  db_.exec("UPDATE message SET rfc_message_id = NULL WHERE id = " + id(draft_message));
  EXPECT_FALSE(sent_copy(1).has_value());
  db_.exec("UPDATE message SET rfc_message_id = 'minutes@example.com' WHERE id = " + id(draft_message));
  // The Message-ID was put back just above, so the "local:" id is the one reason left for finding
  // nothing.
  db_.exec("UPDATE message SET remote_id = 'local:copy' WHERE remote_id = 'copy-1'");
  EXPECT_FALSE(sent_copy(1).has_value());
  db_.exec(own_in_sent + "UPDATE message SET is_draft = 0 WHERE id = " + id(draft_message));
  // The answer is now the draft's own remote id, although the local copy is still in Sent.
  EXPECT_EQ(sent_copy(1), std::optional<std::string>("draft-1"));
}

// Changes to one draft run in the order of their ids, so a later one must not set the due time
// while an older one is open.
TEST_F(SyncReads, DraftDueWaitsBehindOlderDraftChangesAndUnfinishedUploads) {
  const auto m = insert(message("d1", 1000, "Draft", {"DRAFTS"})).message_id;
  const auto n = insert(message("d2", 1000, "Draft", {"DRAFTS"})).message_id;
  const std::string tm = "[" + id(m) + "]";
  const auto due = [&] { return *read([&](db::Connection& c) { return queries::next_draft_due(c, account_); }); };

  change(10, "draft_save", "queued", 1000, 5000, tm);
  change(11, "draft_save", "queued", 100, std::nullopt, tm);
  // Change 11 would be due at 100 but stands behind change 10, whose next attempt is at 5000.
  EXPECT_EQ(due(), std::optional<std::int64_t>{5000});  // only the older counts
  db_.exec("UPDATE pending_mutation SET state = 'inflight' WHERE id = 10");
  // With change 10 in flight nothing is due: it is already running, and change 11 still waits for
  // it.
  EXPECT_FALSE(due().has_value());
  db_.exec("UPDATE pending_mutation SET state = 'acked' WHERE id = 10");
  EXPECT_EQ(due(), std::optional<std::int64_t>{100});
  db_.exec("UPDATE pending_mutation SET state = 'acked' WHERE id = 11");

  // The attachments below name this blob by its hash.
  db_.exec("INSERT INTO blob(sha256, size, last_access) VALUES ('b', 1, 0)");
  db_.exec("INSERT INTO draft(id, client_uuid, account_id, message_id, kind) VALUES (1, 'c1', " + id(account_) +
           ", " + id(n) + ", 'new')");
  db_.exec("INSERT INTO draft_attachment(draft_id, sha256, filename, size, state) VALUES"
           " (1, 'b', 'a', 1, 'done'), (1, 'b', 'b', 1, 'uploading')");
  change(12, "draft_send", "queued", 700, std::nullopt, "[" + id(n) + "]");
  // One attachment is still uploading, so the send has no due time at all, although 700 is set on
  // it.
  EXPECT_FALSE(due().has_value());
  // A failed upload is over and no longer holds the send back, so its 700 counts again.
  db_.exec("UPDATE draft_attachment SET state = 'failed' WHERE state = 'uploading'");
  EXPECT_EQ(due(), std::optional<std::int64_t>{700});
}

TEST_F(SyncReads, DraftEchoProviderStateAndSignature) {
  const auto m = insert(message("d1", 1000, "Draft", {"DRAFTS"})).message_id;
  db_.exec("INSERT INTO draft(id, client_uuid, account_id, message_id, kind, provider_version, rev, synced_rev,"
           " state, provider_state) VALUES (1, 'c1', " + id(account_) + ", " + id(m) +
           ", 'new', 'v1', 2, 2, 'editing', NULL)");
  struct Case {
    std::string sql;
    std::optional<std::string> version;
    bool want;
  };
  // The draft starts at revision 2, synced at 2, with version v1. Each statement stays in force
  // for the cases after it, so the order matters. The same version is an echo; v2 or no version is
  // not. Revision 3 is ahead of the synced 2 and makes it an echo even without a version, and so
  // does the state "held" for v2. The state "failed" does not protect the draft, so v2 is news
  // again.
  const std::vector<Case> cases = {
      {"", "v2", false},
      {"", "v1", true},
      {"", std::nullopt, false},
      {"UPDATE draft SET rev = 3", std::nullopt, true},
      {"UPDATE draft SET rev = 2, state = 'held'", "v2", true},
      {"UPDATE draft SET state = 'failed'", "v2", false},
  };
  for (const auto& c : cases) {
    if (!c.sql.empty()) db_.exec(c.sql);
    // The view points into the case, which outlives the read.
    std::optional<std::string_view> v;
    if (c.version) v = *c.version;
    auto echo = read([&](db::Connection& conn) { return queries::draft_echo_check(conn, account_, "d1", v); });
    EXPECT_EQ(*echo, c.want) << c.sql << " " << c.version.value_or("(none)");
  }
  // A remote id with no draft is not an echo.
  EXPECT_FALSE(*read([&](db::Connection& c) { return queries::draft_echo_check(c, account_, "zz", "v1"); }));

  EXPECT_EQ(*read([&](db::Connection& c) { return queries::draft_id_of_message(c, m); }),
            std::optional<std::int64_t>{1});
  EXPECT_FALSE(read([&](db::Connection& c) { return queries::draft_id_of_message(c, m + 9); })->has_value());
  // The draft exists and its state is NULL, which is an empty optional.
  EXPECT_FALSE(read([](db::Connection& c) { return queries::draft_provider_state(c, 1); })->has_value());
  db_.exec("UPDATE draft SET provider_state = X'0001FF'");
  // The leading zero byte must come through, so the value cannot be read as zero-terminated text.
  EXPECT_EQ(*read([](db::Connection& c) { return queries::draft_provider_state(c, 1); }),
            (std::optional<std::vector<std::uint8_t>>{{0, 1, 255}}));
  db_.exec("UPDATE draft SET provider_state = 'text'");
  // Text in the blob column is a store error, not bytes to pass on.
  auto as_text = db_.read([](db::Connection& c) { return queries::draft_provider_state(c, 1); });
  ASSERT_FALSE(as_text);
  EXPECT_TRUE(as_text.error().is_store());
  // A missing draft is an error here, which keeps it apart from a draft without a state.
  auto missing = db_.read([](db::Connection& c) { return queries::draft_provider_state(c, 2); });
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_store());

  EXPECT_TRUE(*read([&](db::Connection& c) { return queries::signature_not_offered(c, account_); }));
  EXPECT_EQ(*read([&](db::Connection& c) { return queries::account_signature(c, account_); }), ComposeDoc{});
  // The broken JSON must surface as an error and not as the empty document that an account without
  // a signature gives.
  db_.exec("UPDATE account SET signature_offered = 1, signature_json = 'not json'");
  EXPECT_FALSE(*read([&](db::Connection& c) { return queries::signature_not_offered(c, account_); }));
  auto bad = db_.read([&](db::Connection& c) { return queries::account_signature(c, account_); });
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is_store());
  // For an unknown account both reads fail as NotFound, not as a store error. The second is
  // wrapped as a Result<bool> so that both branches have one type.
  for (auto kind : {0, 1}) {
    auto r = kind == 0 ? db_.read([](db::Connection& c) { return queries::signature_not_offered(c, 999); })
                       : db_.read([](db::Connection& c) -> Result<bool> {
                           auto s = queries::account_signature(c, 999);
                           if (!s) return std::unexpected(s.error());
                           return true;
                         });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CoreError::Kind::NotFound);
  }
}

// A label operation counts when its id is above the given one, its kind and label match and it is
// still queued.
TEST_F(SyncReads, LaterLabelOperationOfTheSameLabel) {
  change(39, "label_rename", "queued", 0, std::nullopt, "[]", R"({"label":40})");
  change(41, "label_rename", "queued", 0, std::nullopt, "[]", R"({"label":40})");
  change(42, "label_rename", "queued", 0, std::nullopt, "[]", R"({"label":7})");
  change(43, "label_delete", "queued", 0, std::nullopt, "[]", R"({"label":8})");
  change(44, "label_rename", "failed", 0, std::nullopt, "[]", R"({"label":8})");
  const auto pending = [&](std::int64_t after, const char* kind, std::int64_t label) {
    return *read([&](db::Connection& c) { return queries::label_op_pending(c, after, kind, label); });
  };
  // Change 41 renames label 40 and comes after 40; change 39 does too but is older. After 41
  // nothing is left.
  EXPECT_TRUE(pending(40, "label_rename", 40));
  EXPECT_FALSE(pending(41, "label_rename", 40));
  // The rename of label 8 has failed and the queued change for it is a delete, so asking for a
  // rename finds nothing.
  EXPECT_FALSE(pending(40, "label_rename", 8));
  EXPECT_TRUE(pending(40, "label_delete", 8));
}

}  // namespace
}  // namespace velmorant

#include "velmorant/store/reads/pooled_reads.hpp"

namespace velmorant {
namespace {

// The pool versions must agree with the queries above, down to skipping an unknown remote id and
// giving an empty answer for a message without HTML or attachments.
TEST_F(SyncReads, PooledReadsGiveWhatTheQueriesGive) {
  const auto a = insert(mail_testing::message("ra", 1000)).message_id;
  auto& pool = *db_.store().readers;
  auto ref = read::message_remote_ref(pool, a);
  ASSERT_TRUE(ref);
  EXPECT_EQ(*ref, (std::optional<MessageRemoteRef>{MessageRemoteRef{account_, "ra"}}));
  auto ids = read::message_ids_for_remote_ids(pool, account_, {"ra", "nope"});
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, std::vector<std::int64_t>{a});
  auto folders = read::containers_of_account(pool, account_);
  ASSERT_TRUE(folders);
  // These are the fixture's own folders; this test adds none, so a change to the fixture's set
  // changes this number.
  EXPECT_EQ(folders->size(), 6u);
  auto counts = read::outbox_counts(pool, account_);
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, (OutboxCounts{0, 0}));
  auto html = read::message_html(pool, a);
  ASSERT_TRUE(html);
  EXPECT_FALSE(html->has_value());
  auto files = read::attachments_of_message(pool, a);
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->empty());
}

}  // namespace
}  // namespace velmorant
