/*
 * Exercises apply_folder_changes, which brings one page of provider changes into the store: new
 * and known messages, flag changes, removals, stale bodies, resync marks and the feed cursor. Each
 * page runs as a single write job, so a page that fails must leave nothing behind. The tests
 * usually apply a page, alter the stored rows or the page, apply again and compare rows as text.
 * Much of the ground covered is how a page meets local changes still waiting in pending_mutation
 * or draft rows. expect_index_consistent() then checks that the derived index rows still agree
 * with the messages.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "velmorant/store/documents/capabilities.hpp"
#include "velmorant/store/sync/folder_changes.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::message;

// Base date of the messages, 10'000'000'000 ms (about 116 days) before kNow; small offsets from it
// give messages distinct dates.
constexpr std::int64_t kT0 = 1'690'000'000'000;
// MailStore starts its clock at this same value, so stored times can be compared exactly.
constexpr std::int64_t kNow = 1'700'000'000'000;  // the test store's clock

// A page of three related messages with everything a feed can carry.
FolderChanges rich_page(std::int64_t account) {
  FolderChanges page;
  page.account = account;
  RemoteMessage root = message("root", kT0, "Budget");
  root.message_id = "<root@x>";
  root.sender = MailAddress{"ann@x", std::string("Ann")};
  root.recipients = {{"me@example.com", std::nullopt}};
  root.text_body = "the numbers";
  root.labels = {"Work"};
  root.provider_thread_id = "pt-1";
  // Two containers are accepted only under "multi" membership; the exclusive-folder test counts on
  // this message being refused.
  RemoteMessage reply = message("reply", kT0 + 1000, "Re: Budget", {"INBOX", "ARCHIVE"});
  reply.message_id = "<reply@x>";
  // Points at root's message_id, and the tests expect the two messages to share a thread.
  reply.references = {"<root@x>"};
  reply.in_reply_to = "<root@x>";
  reply.read = true;
  reply.flag_state = kFlagFlagged;
  reply.focused = true;
  // The header block repeats the reference fields set above, so both sources tell the same story.
  reply.headers = MessageHeaders{};
  reply.headers->to = {{"me@example.com", std::string("Me")}};
  reply.headers->cc = {{"bo@x", std::nullopt}};
  reply.headers->references = {"<root@x>"};
  reply.headers->in_reply_to = "<root@x>";
  reply.headers->list_id = "Team <team.x>";
  RemoteMessage other = message("other", kT0 + 2000, "Lunch");
  other.snippet = "see you";
  other.flag_state = kFlagComplete;
  page.messages = {root, reply, other};
  // Aimed at a message that arrives in the same page, so it can take effect only if that message
  // is stored by the time flag changes are applied.
  FlagChange f;
  f.remote_id = "other";
  f.focused = true;
  page.flag_changes = {f};
  // Makes the page leave a mark in sync_seen for each message it lists.
  page.resync_scope = "walk";
  return page;
}

class FolderChangesTest : public MailFixture {
 protected:
  // The whole page is one job: an error returned by apply_folder_changes rolls back everything the
  // page had written.
  Status apply_page(const FolderChanges& page) {
    return db_.write([&](WriteTx& tx) { return apply::apply_folder_changes(tx, page); });
  }
  // Applies the page and gives how many rows the job changed.
  std::int64_t changes_of(const FolderChanges& page) {
    return rows_changed_by([&](WriteTx& tx) { return apply::apply_folder_changes(tx, page); });
  }
  std::int64_t id_of(const std::string& remote_id) {
    // Gives -1 when no message has that remote id, so a missing row shows up as a failed
    // comparison.
    return db_.int_of("SELECT id FROM message WHERE remote_id = '" + remote_id + "'").value_or(-1);
  }
  // The capabilities document is replaced as a whole, so membership is written again along with
  // the hint. The update has no WHERE and reaches every account row.
  void set_hint(ThreadHint hint) {
    AccountCapabilities caps;
    caps.thread_hint = hint;
    caps.membership = Membership::Multi;
    db_.exec("UPDATE account SET capabilities = '" + capabilities::write_capabilities(caps) + "'");
  }
};

TEST_F(FolderChangesTest, ReapplyingAnIdenticalPageWritesNothing) {
  FolderChanges page = rich_page(account_);
  ASSERT_TRUE(apply_page(page));
  expect_index_consistent();
  EXPECT_EQ(thread_of(id_of("root")), thread_of(id_of("reply")));
  EXPECT_EQ(count("SELECT focused FROM message WHERE remote_id = 'other'"), 1);

  // This covers the flag change and the resync marks as well as the messages: none of them may be
  // written again when the stored value already agrees.
  EXPECT_EQ(changes_of(page), 0);
  EXPECT_TRUE(db_.last_changes.empty());

  // With a cursor only the cursor row is written: created once, then its cursor and time.
  page.cursor = FeedCursor{"INBOX", "c1"};
  EXPECT_EQ(changes_of(page), 1);
  page.cursor = FeedCursor{"INBOX", "c2"};
  EXPECT_EQ(changes_of(page), 1);
  // One row for the scope, with the later cursor: "c2" replaced "c1" instead of adding a second
  // row.
  EXPECT_EQ(db_.rows_of("SELECT scope, cursor, synced_at FROM sync_cursor"),
            std::vector<std::string>{"INBOX|c2|" + std::to_string(kNow)});
  // The page has run four times by now, and the scope still holds one mark for each of its three
  // messages.
  EXPECT_EQ(count("SELECT count(*) FROM sync_seen WHERE scope = 'walk'"), 3);
}

// A page's stored messages are found in one statement, and a message the page holds twice is
// inserted once and brought up to date by its second copy, as one lookup a message did; a page
// with an id that is not plain ASCII looks each message up on its own, to the same rows.
TEST_F(FolderChangesTest, APageFindsItsStoredMessagesInOneStatementAndItsOwnRepeats) {
  // These texts have to follow the wording of the statements that the applied code runs; if that
  // SQL is reworded, the counts below no longer find it.
  constexpr std::string_view kOne = "SELECT id FROM message WHERE account_id = ?1 AND remote_id = ?2";
  constexpr std::string_view kAll = "SELECT m.remote_id, m.id FROM json_each(?2)";
  struct Case {
    const char* name;
    std::string prefix;  // of every remote id in the case
    // Whether the page is expected to find its stored messages with kAll; otherwise it uses kOne
    // for each entry.
    bool one_statement;
  };
  const Case cases[] = {{"plain ids", "p-", true}, {"an id that is not plain ASCII", "é-", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FolderChanges first;
    // "known" is stored beforehand so that the next page mixes a message already in the store with
    // new ones.
    first.account = account_;
    first.messages = {message(c.prefix + "known", kT0, "Old subject")};
    ASSERT_TRUE(apply_page(first));

    FolderChanges page;
    page.account = account_;
    // The copies of "a" are apart, with "known" between them, so the repeat has to be recognised
    // across the page and not just from the entry before.
    page.messages = {message(c.prefix + "a", kT0 + 1, "First copy"), message(c.prefix + "known", kT0, "New subject"),
                     message(c.prefix + "a", kT0 + 1, "Second copy"), message(c.prefix + "b", kT0 + 2, "Other")};
    const auto statements = statements_of([&](WriteTx& tx) { return apply::apply_folder_changes(tx, page); });
    EXPECT_EQ(runs_of(statements, kAll), c.one_statement ? 1u : 0u);
    // Four entries give four single lookups, since the second copy of "a" is looked up again.
    EXPECT_EQ(runs_of(statements, kOne), c.one_statement ? 0u : 4u);
    // The prefix keeps the cases apart: the second one's query does not match rows left by the
    // first.
    EXPECT_EQ(db_.rows_of("SELECT remote_id, subject FROM message WHERE remote_id LIKE '" + c.prefix +
                          "%' ORDER BY remote_id"),
              (std::vector<std::string>{c.prefix + "a|Second copy", c.prefix + "b|Other", c.prefix + "known|New subject"}));
  }
  expect_index_consistent();
}

// What a later page may overwrite depends on the body already stored. A message at body_state 2
// keeps its snippet and text and takes only the new subject. One without a body takes the new
// snippet, which also becomes its message_text body. One that now brings a text body moves to
// body_state 1 and stores that text.
TEST_F(FolderChangesTest, KnownMessagesAreBroughtUpToDate) {
  FolderChanges page;
  page.account = account_;
  RemoteMessage html = message("html", kT0, "Kept snippet");
  RemoteMessage plain = message("plain", kT0 + 1, "Fresh snippet");
  RemoteMessage texted = message("texted", kT0 + 2, "Text arrives");
  page.messages = {html, plain, texted};
  ASSERT_TRUE(apply_page(page));
  // Puts "html" in the state of a message whose full body is already stored, with a snippet and
  // text that differ from the page's.
  db_.exec("UPDATE message SET body_state = 2, snippet = 'from html' WHERE remote_id = 'html';"
           "UPDATE message_text SET body = 'html body' WHERE id = " + std::to_string(id_of("html")));

  // The same snippet goes to each of them, so the expected rows show who accepted it: "plain" and
  // "texted" do, "html" does not.
  for (RemoteMessage& m : page.messages) m.snippet = "new snippet";
  page.messages[0].subject = "Renamed";
  page.messages[2].text_body = "plain text body";
  page.messages[1].draft = true;
  ASSERT_TRUE(apply_page(page));
  EXPECT_EQ(db_.rows_of("SELECT m.remote_id, m.subject, m.snippet, m.body_state, m.is_draft, t.body FROM message m"
                        " JOIN message_text t ON t.id = m.id ORDER BY m.id"),
            (std::vector<std::string>{"html|Renamed|from html|2|0|html body",
                                      "plain|Fresh snippet|new snippet|0|1|new snippet",
                                      "texted|Text arrives|new snippet|1|0|plain text body"}));
  expect_index_consistent();
}

TEST_F(FolderChangesTest, ProviderThreadIdsFollowTheAccountsHint) {
  FolderChanges page;
  page.account = account_;
  page.messages = {message("a", kT0, "First"), message("b", kT0 + 1, "Second")};
  page.messages[0].provider_thread_id = "pt-a";
  ASSERT_TRUE(apply_page(page));
  const auto a = id_of("a");
  const auto b = id_of("b");
  // The threads must start apart, or the later checks on staying and moving would prove nothing.
  ASSERT_NE(thread_of(a), thread_of(b));

  // Not reliable: the id is stored, the threads stay; a stored id is never replaced.
  page.messages[0].provider_thread_id = "pt-other";
  page.messages[1].provider_thread_id = "pt-a";
  ASSERT_TRUE(apply_page(page));
  // "a" keeps "pt-a" although the page now says "pt-other", while "b", which had no id, takes the
  // one offered.
  EXPECT_EQ(db_.rows_of("SELECT provider_thread_id FROM message ORDER BY id"),
            (std::vector<std::string>{"pt-a", "pt-a"}));
  EXPECT_NE(thread_of(a), thread_of(b));

  // Reliable: a newly learnt id moves the message into its thread and both threads refresh.
  set_hint(ThreadHint::Reliable);
  // The move happens when an id is learnt, and "b" already has one from the previous step.
  // Clearing it lets the unchanged page teach it again, this time under the reliable hint.
  db_.exec("UPDATE message SET provider_thread_id = NULL WHERE id = " + std::to_string(b));
  ASSERT_TRUE(apply_page(page));
  EXPECT_EQ(thread_of(a), thread_of(b));
  // The thread that "b" left is empty and must be gone, leaving one.
  EXPECT_EQ(count("SELECT count(*) FROM thread"), 1);
  expect_index_consistent();
}

TEST_F(FolderChangesTest, InsertOnlyLeavesStoredMessagesAlone) {
  FolderChanges page;
  page.account = account_;
  page.messages = {message("known", kT0)};
  ASSERT_TRUE(apply_page(page));

  // In this mode the page may add messages but not alter stored ones, so the new subject, the read
  // state and the flag change for "known" must have no effect.
  page.insert_only = true;
  page.messages[0].read = true;
  page.messages[0].subject = "Changed";
  page.messages.push_back(message("found", kT0 + 1, "Search result"));
  FlagChange f;
  f.remote_id = "known";
  f.flagged = true;
  page.flag_changes = {f};
  ASSERT_TRUE(apply_page(page));
  // "known" still has its default subject and is unread and unflagged; only "found" was added.
  EXPECT_EQ(db_.rows_of("SELECT remote_id, subject, is_read, flag_state FROM message ORDER BY id"),
            (std::vector<std::string>{"known|Hello|0|0", "found|Search result|0|0"}));
}

TEST_F(FolderChangesTest, RemovedMessagesGoUnlessTheyHaveALocalChange) {
  struct Case {
    const char* remote_id;
    const char* setup;  // {m} stands for the message id
    // The remote id the message should have after the removal. It differs from the original when
    // the message stays as a purely local draft.
    const char* expected_remote_id;  // empty: deleted
  };
  // Held and sending drafts, a draft save in flight and a queued mutation keep the message under
  // its own id. An edited draft (rev 3 against synced_rev 2) and a failed one stay too, but under
  // "local:" plus their client_uuid. A draft with nothing unsynced does not hold its message. The
  // SQL names account 1, so the fixture's account must have that id.
  const Case cases[] = {
      {"plain", "", ""},
      {"held", "INSERT INTO draft(client_uuid, account_id, message_id, kind, state) VALUES ('u1', 1, {m}, 'new', 'held')",
       "held"},
      {"sending",
       "INSERT INTO draft(client_uuid, account_id, message_id, kind, state) VALUES ('u2', 1, {m}, 'new', 'sending')",
       "sending"},
      {"inflight",
       "INSERT INTO draft(client_uuid, account_id, message_id, kind) VALUES ('u3', 1, {m}, 'new');"
       "INSERT INTO pending_mutation(client_uuid, account_id, kind, targets, args, state, not_before)"
       " VALUES ('p3', 1, 'draft_save', '[{m}]', '{}', 'inflight', 0)",
       "inflight"},
      {"edited",
       "INSERT INTO draft(client_uuid, account_id, message_id, kind, rev, synced_rev, provider_draft_id,"
       " provider_version) VALUES ('u4', 1, {m}, 'new', 3, 2, 'pd', 'v')",
       "local:u4"},
      {"failed",
       "INSERT INTO draft(client_uuid, account_id, message_id, kind, state, provider_draft_id)"
       " VALUES ('u5', 1, {m}, 'new', 'failed', 'pd')",
       "local:u5"},
      {"synced", "INSERT INTO draft(client_uuid, account_id, message_id, kind) VALUES ('u6', 1, {m}, 'new')", ""},
      {"queued",
       "INSERT INTO pending_mutation(client_uuid, account_id, kind, targets, args, state, not_before)"
       " VALUES ('p7', 1, 'set_read', '[{m}]', '{}', 'queued', 0)",
       "queued"},
  };
  FolderChanges page;
  page.account = account_;
  for (const Case& c : cases) page.messages.push_back(message(c.remote_id, kT0, c.remote_id));
  ASSERT_TRUE(apply_page(page));
  for (const Case& c : cases) {
    std::string sql = c.setup;
    // Searches again from the start after each replacement, because a setup may hold the
    // placeholder more than once, as "inflight" does. It ends because the inserted digits can't
    // form a new placeholder.
    for (auto at = sql.find("{m}"); at != std::string::npos; at = sql.find("{m}")) {
      sql.replace(at, 3, std::to_string(id_of(c.remote_id)));
    }
    if (!sql.empty()) db_.exec(sql);
  }

  FolderChanges removal;
  removal.account = account_;
  for (const Case& c : cases) removal.removed.push_back(c.remote_id);
  // An id the store does not know must be passed over and not fail the page.
  removal.removed.push_back("never-stored");
  ASSERT_TRUE(apply_page(removal));
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    if (*c.expected_remote_id != '\0') expected.emplace_back(c.expected_remote_id);
  }
  EXPECT_EQ(db_.rows_of("SELECT remote_id FROM message ORDER BY id"), expected);
  // The draft "u6" went with its message. "u4" and "u5" lost their provider draft id, and the
  // synced_rev of "u4" went from 2 back to 0, so both now look like drafts the provider has never
  // had.
  EXPECT_EQ(db_.rows_of("SELECT client_uuid || ' ' || synced_rev || ' ' || coalesce(provider_draft_id, '-')"
                        " FROM draft ORDER BY id"),
            (std::vector<std::string>{"u1 0 -", "u2 0 -", "u3 0 -", "u4 0 -", "u5 0 -"}));
  expect_index_consistent();
}

TEST_F(FolderChangesTest, StaleBodiesAndResyncMarks) {
  FolderChanges page;
  page.account = account_;
  page.messages = {message("a", kT0), message("b", kT0 + 1, "Other")};
  page.resync_scope = "walk";
  ASSERT_TRUE(apply_page(page));
  // Applying the page twice must not add a second mark for a message: the scope keeps 2 marks, not
  // 4.
  ASSERT_TRUE(apply_page(page));
  EXPECT_EQ(count("SELECT count(*) FROM sync_seen WHERE scope = 'walk'"), 2);

  db_.exec("UPDATE message SET body_state = 2");
  FolderChanges stale;
  stale.account = account_;
  // "unknown" is not stored and must be ignored.
  stale.stale_bodies = {"a", "unknown"};
  ASSERT_TRUE(apply_page(stale));
  // Only the message named as stale goes back to 0; "b" keeps its body state.
  EXPECT_EQ(db_.rows_of("SELECT body_state FROM message ORDER BY id"), (std::vector<std::string>{"0", "2"}));
}

TEST_F(FolderChangesTest, LocalIntentWinsOverThePageAndConfirmedChangesSettle) {
  FolderChanges page;
  page.account = account_;
  page.messages = {message("a", kT0)};
  ASSERT_TRUE(apply_page(page));
  // The id is needed as text because it appears both in the targets array and as a key of the args
  // map.
  const std::string a = std::to_string(id_of("a"));
  // Two local changes on one message: a read still queued, and a flag already acknowledged by the
  // provider. The final update gives the message the read state that the queued change had put
  // there.
  db_.exec("INSERT INTO pending_mutation(client_uuid, account_id, kind, targets, args, state, not_before) VALUES"
           " ('q', 1, 'set_read', '[" + a + "]', '{\"" + a + "\":{\"kind\":\"read\",\"value\":true}}', 'queued', 0);"
           "INSERT INTO pending_mutation(client_uuid, account_id, kind, targets, args, state, not_before, acked_at)"
           " VALUES ('k', 1, 'set_flag', '[" + a + "]', '{\"" + a + "\":{\"kind\":\"flag\",\"value\":true}}',"
           " 'acked', 0, " + std::to_string(kNow) + ");"
           "UPDATE message SET is_read = 1");

  page.messages[0].read = false;  // the provider has not seen the queued read yet
  page.messages[0].flag_state = kFlagFlagged;  // and confirms the acknowledged flag
  bool outbox_changed = false;
  // The flag is copied out inside the body because the transaction object is available only while
  // the job runs.
  ASSERT_TRUE(db_.write([&](WriteTx& tx) {
    auto ok = apply::apply_folder_changes(tx, page);
    outbox_changed = tx.outbox_changed;
    return ok;
  }));
  // Read stays 1 because the queued change wins over the page's false, and the flag becomes 1 from
  // the page.
  EXPECT_EQ(db_.rows_of("SELECT is_read, flag_state FROM message"), std::vector<std::string>{"1|1"});
  // The acknowledged flag change is settled once a page shows its value, so its row is deleted;
  // the queued read has yet to be confirmed and stays.
  EXPECT_EQ(db_.rows_of("SELECT client_uuid FROM pending_mutation"), std::vector<std::string>{"q"});
  EXPECT_TRUE(outbox_changed);
  expect_index_consistent();
}

// A page that repeats what the provider said while local changes wait writes nothing at all: the
// provider's read, flag, label and folder values are not written over the queued ones first.
TEST_F(FolderChangesTest, AnUnchangedPageUnderQueuedChangesWritesNothing) {
  FolderChanges page;
  page.account = account_;
  page.messages = {message("a", kT0), message("b", kT0 + 1000, "Other")};
  page.messages[0].labels = {"Work"};
  page.messages[1].labels = {"Work"};
  ASSERT_TRUE(apply_page(page));
  const std::string a = std::to_string(id_of("a"));
  const std::string b = std::to_string(id_of("b"));
  const std::string archive = std::to_string(archive_);
  // Four waiting changes, two for each message: "a" is to be read and flagged, "b" is to move to
  // the archive and lose its labels. One is in flight and the others are queued, and both states
  // must count as local intent.
  db_.exec("INSERT INTO pending_mutation(client_uuid, account_id, kind, targets, args, state, not_before) VALUES"
           " ('r', 1, 'set_read', '[" + a + "]', '{\"" + a + "\":{\"kind\":\"read\",\"value\":true}}', 'queued', 0),"
           " ('f', 1, 'set_flag', '[" + a + "]', '{\"" + a + "\":{\"kind\":\"flag\",\"value\":true}}', 'inflight', 0),"
           " ('m', 1, 'move', '[" + b + "]', '{\"" + b + "\":{\"kind\":\"containers\",\"ids\":[" + archive +
           "]}}', 'queued', 0),"
           " ('l', 1, 'set_labels', '[" + b + "]', '{\"" + b + "\":{\"kind\":\"labels\",\"ids\":[]}}', 'queued', 0)");
  // This run brings the message rows to the waiting local values, because the inserts above
  // touched only the outbox.
  ASSERT_TRUE(apply_page(page));
  // Each line is remote id, read, flag, container ids and number of labels. The page itself still
  // says unread, unflagged, inbox and one label for both.
  const std::vector<std::string> local_state = {"a|1|1|" + std::to_string(inbox_) + "|1", "b|0|0|" + archive + "|0"};
  const std::string state_sql =
      "SELECT m.remote_id, m.is_read, m.flag_state, group_concat(DISTINCT mc.container_id),"
      "       (SELECT count(*) FROM message_label ml WHERE ml.message_id = m.id)"
      "  FROM message m JOIN message_container mc ON mc.message_id = m.id GROUP BY m.id ORDER BY m.remote_id";
  EXPECT_EQ(db_.rows_of(state_sql), local_state);

  // Comparing rows alone would not be enough: setting is_read of "a" to 0 and back to 1 ends in
  // the same row but counts as changes.
  EXPECT_EQ(changes_of(page), 0);
  EXPECT_EQ(db_.rows_of(state_sql), local_state);
  expect_index_consistent();
}

TEST_F(FolderChangesTest, AMissingAccountFailsAndKeepsNothing) {
  // No account has this id, so the page must be refused with a not-found error.
  FolderChanges page = rich_page(account_ + 50);
  page.cursor = FeedCursor{"INBOX", "c"};
  const auto failed = apply_page(page);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is_not_found());
  // The cursor must not move for a page that failed, or the feed would continue after changes that
  // were never stored.
  EXPECT_EQ(count("SELECT count(*) FROM sync_cursor"), 0);

  // A message the exclusive-folder rule refuses fails the whole page.
  db_.exec("UPDATE account SET membership = 'exclusive'");
  // The "reply" message lists INBOX and ARCHIVE, which is the 2 in the expected error. "root"
  // comes before it with one container and is acceptable alone, so the empty message table below
  // shows that the page is undone as a whole.
  page = rich_page(account_);
  page.cursor = FeedCursor{"INBOX", "c"};
  const auto refused = apply_page(page);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            CoreError::invalid_argument("an exclusive-folder account needs exactly one container, got 2"));
  EXPECT_EQ(count("SELECT count(*) FROM message"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM sync_cursor"), 0);
}

TEST_F(FolderChangesTest, ADamagedOutboxRowIsSetAsideAndDamagedTargetsFailThePage) {
  FolderChanges first;
  first.account = account_;
  // "a" is there to be changed by the next page and "gone" to be removed by it.
  first.messages = {message("a", kT0), message("gone", kT0 + 2, "Old")};
  ASSERT_TRUE(apply_page(first));
  const std::string a = std::to_string(id_of("a"));

  // The next page changes a stored message, brings a new one, removes one (which asks the outbox
  // whether a local change keeps it) and moves the cursor: every part of it must be undone when
  // an outbox row it has to read is damaged.
  FolderChanges page;
  page.account = account_;
  page.messages = {message("a", kT0), message("b", kT0 + 1, "B")};
  page.messages[0].read = true;
  page.messages[0].flag_state = kFlagFlagged;
  page.removed = {"gone"};
  page.cursor = FeedCursor{"INBOX", "c2"};
  // Collects as text the rows a page could touch, including thread and container counts and the
  // outbox, so that one comparison shows whether a failed page left a trace.
  auto snapshot = [&] {
    std::vector<std::string> rows = db_.rows_of(
        "SELECT id, remote_id, is_read, flag_state, thread_id FROM message ORDER BY id");
    for (const char* sql : {"SELECT id, msg_count, unread_count, flagged FROM thread ORDER BY id",
                            "SELECT id, total_count, unread_count FROM container ORDER BY id",
                            "SELECT count(*) FROM sync_cursor",
                            "SELECT id, state, targets, args FROM pending_mutation ORDER BY id"}) {
      for (std::string& row : db_.rows_of(sql)) rows.push_back(std::move(row));
    }
    return rows;
  };

  // A row whose arguments cannot be read is set aside as failed, with the reader's text, and the
  // page goes on; damaged targets still fail the page whole.
  struct Case {
    const char* name;
    const char* state;
    std::string targets;
    std::string args;
    // How the error must begin: last_error of the outbox row when it is set aside, otherwise the
    // error the page returns.
    std::string error_start;
    bool set_aside;
  };
  // The targets of the first case lack the closing bracket: with id 7 they are "[7". The other
  // cases have sound targets and damaged arguments, one for each outbox state that a page has to
  // read.
  const std::vector<Case> cases = {
      {"queued row whose targets are not JSON", "queued", "[" + a, "{}", "malformed JSON", false},
      {"queued row whose arguments are cut short", "queued", "[" + a + "]", "{\"" + a + "\":{\"kind\":",
       "bad mutation json: ", true},
      {"in-flight row whose arguments are no map", "inflight", "[" + a + "]", "[1]", "bad mutation json: ", true},
      {"acknowledged row whose arguments are not JSON", "acked", "[" + a + "]", "not json",
       "bad mutation json: ", true},
  };
  for (const Case& c : cases) {
    // Leaves the case's own damaged row as the only one in the outbox, which the single-row
    // queries on pending_mutation below depend on.
    db_.exec("DELETE FROM pending_mutation");
    // Bound parameters carry the damaged text as it is, with no quoting in the way.
    ASSERT_TRUE(db_.write([&](WriteTx& tx) {
      return tx.conn.execute(
          "INSERT INTO pending_mutation(client_uuid, account_id, kind, targets, args, state, not_before, acked_at)"
          " VALUES ('bad', ?1, 'set_read', ?2, ?3, ?4, 0, ?5)",
          account_, c.targets, c.args, c.state, kNow);
    })) << c.name;
    // Taken after the damaged row is inserted, so the comparison also shows that a failed page
    // leaves that row as it was.
    const auto before = snapshot();
    bool outbox_changed = false;
    const auto failed = db_.write([&](WriteTx& tx) {
      auto ok = apply::apply_folder_changes(tx, page);
      outbox_changed = tx.outbox_changed;
      return ok;
    });
    if (c.set_aside) {
      ASSERT_TRUE(failed) << c.name << ": " << failed.error().message;
      // Setting a row aside changes the outbox, and the transaction has to say so.
      EXPECT_TRUE(outbox_changed) << c.name;
      EXPECT_EQ(db_.text_of("SELECT state FROM pending_mutation"), "failed") << c.name;
      EXPECT_TRUE(db_.text_of("SELECT last_error FROM pending_mutation").value_or("").starts_with(c.error_start))
          << c.name;
      // The new message is stored, so one unreadable row does not hold up the rest of the page.
      EXPECT_EQ(count("SELECT count(*) FROM message WHERE remote_id = 'b'"), 1) << c.name;
      expect_index_consistent();
      // Back to the store as it was before the page, for the next case.
      db_.exec("DELETE FROM pending_mutation");
      FolderChanges undo_page;
      undo_page.account = account_;
      // Only "b" is taken out again, so the next case finds the page's other effects already in
      // place.
      undo_page.removed = {"b"};
      ASSERT_TRUE(apply_page(undo_page));
      continue;
    }
    ASSERT_FALSE(failed) << c.name;
    EXPECT_EQ(failed.error().kind, CoreError::Kind::Store) << c.name;
    EXPECT_TRUE(failed.error().message.starts_with(c.error_start)) << c.name << ": " << failed.error().message;
    // The changed message, the removal and the cursor must all be as before, even where the page
    // had reached them ahead of the damaged row.
    EXPECT_EQ(snapshot(), before) << c.name;
    EXPECT_EQ(count("SELECT count(*) FROM message WHERE remote_id = 'b'"), 0) << c.name;
    expect_index_consistent();
  }

  // With the damaged row gone the same page applies.
  db_.exec("DELETE FROM pending_mutation");
  ASSERT_TRUE(apply_page(page));
  EXPECT_EQ(db_.rows_of("SELECT remote_id, is_read, flag_state FROM message ORDER BY remote_id"),
            (std::vector<std::string>{"a|1|1", "b|0|0"}));
  expect_index_consistent();
  // INBOX has a single cursor row however many times the page was applied.
  EXPECT_EQ(count("SELECT count(*) FROM sync_cursor"), 1);
}

TEST_F(FolderChangesTest, LocalChangeFilterAndHeadersByRemoteId) {
  FolderChanges page;
  page.account = account_;
  page.messages = {message("a", kT0), message("b", kT0 + 1, "B"), message("c", kT0 + 2, "C")};
  ASSERT_TRUE(apply_page(page));
  // "b" gets an acknowledged change, "c" a failed one and "a" an unedited draft, to show which of
  // them count as local changes.
  db_.exec("INSERT INTO pending_mutation(client_uuid, account_id, kind, targets, args, state, not_before) VALUES"
           " ('k', 1, 'set_read', '[" + std::to_string(id_of("b")) + "]', '{}', 'acked', 0),"
           " ('f', 1, 'set_read', '[" + std::to_string(id_of("c")) + "]', '{}', 'failed', 0);"
           "INSERT INTO draft(client_uuid, account_id, message_id, kind) VALUES ('d', 1, " +
           std::to_string(id_of("a")) + ", 'new')");
  auto kept = db_.write([&](WriteTx& tx) {
    return apply::has_local_changes(tx, account_, {"zz", "a", "b", "c", "yy"});
  });
  ASSERT_TRUE(kept);
  // The call returns the ids that have no local change, in the order given. "a" is left out for
  // its draft, although such a draft does not stop a removal in the test further up, and "b" for
  // its acknowledged change. A failed change does not count, so "c" is returned, as are the ids
  // that are not stored.
  EXPECT_EQ(*kept, (std::vector<std::string>{"zz", "c", "yy"}));

  MessageHeaders h;
  h.to = {{"me@example.com", std::nullopt}};
  // An unsubscribe header is what should make bulk_header 1 in the row checked below.
  h.list_unsubscribe = "<mailto:x>";
  auto found = db_.write([&](WriteTx& tx) { return apply::apply_headers_by_remote_id(tx, account_, "c", h); });
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, id_of("c"));
  EXPECT_EQ(db_.rows_of("SELECT headers_state, bulk_header FROM message WHERE remote_id = 'c'"),
            std::vector<std::string>{"2|1"});
  auto missing = db_.write([&](WriteTx& tx) { return apply::apply_headers_by_remote_id(tx, account_, "zz", h); });
  // A remote id that is not stored is not an error: the job succeeds and its result holds no id.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

}  // namespace
}  // namespace velmorant
