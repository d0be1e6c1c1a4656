/*
 * Tests the life of an account row: creation or renewal by ensure_account at sign-in, later
 * changes of state and capabilities, and removal with everything that hangs on it. Sign-in is the
 * central path, since one call must decide whether it meets a known account, which stored values
 * survive, and which position and colour a new one gets. The tests drive these functions inside
 * db_.write and then read the tables back with plain SQL. Removal is checked against a second
 * account with the same shape of rows, to show that nothing of the neighbour is lost.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/mail_store.hpp"
#include "velmorant/store/accounts/account_writes.hpp"
#include "velmorant/store/documents/capabilities.hpp"

namespace velmorant {
namespace {

using mail_testing::MailStore;

// Builds a complete sign-in for tests to vary. With no colour given the store has to choose one.
// The same provider_account goes into each mailbox, which does no harm while accounts are matched
// by address.
NewAccount mailbox(std::string email, std::optional<AccountColour> colour = std::nullopt) {
  NewAccount a;
  a.provider = "gmail";
  a.email = std::move(email);
  a.granted_scopes = {"mail.read", "mail.send"};
  a.display_name = "Someone";
  a.provider_account = "acct-1";
  a.capabilities.membership = Membership::Multi;
  a.capabilities.thread_hint = ThreadHint::Reliable;
  a.colour = colour;
  return a;
}

class AccountWrites : public ::testing::Test {
 protected:
  // A failed write is recorded as a test failure but does not stop the test; -1 is returned as an
  // id that later checks can still print and compare.
  std::int64_t ensure(const NewAccount& a) {
    auto id = db_.write([&](WriteTx& tx) { return ensure_account(tx, a); });
    EXPECT_TRUE(id) << (id ? "" : id.error().message);
    return id.value_or(-1);
  }
  // One string holds the columns in the order of the SELECT, joined by '|', so a single comparison
  // covers the whole row. Nullable columns show '-' when NULL.
  std::string row(std::int64_t id) {
    auto rows = db_.rows_of("SELECT email, coalesce(display_name, '-'), membership, coalesce(provider_account, '-'),"
                            " granted_scopes, position, colour, coalesce(label, '-'), signed_out FROM account"
                            " WHERE id = " + std::to_string(id));
    return rows.empty() ? "(none)" : rows.front();
  }
  MailStore db_;
};

TEST(AccountColours, LeastUsedPrefersTheEarlierColourOnATie) {
  using enum AccountColour;
  struct Case {
    std::vector<AccountColour> in_use;
    AccountColour expected;
  };
  // In the second case plum, green and graphite are all unused and plum comes first among them. In
  // the last case the five colours are used once each, so the choice returns to teal.
  const Case cases[] = {{{}, teal}, {{teal, teal, blue}, plum}, {{teal, blue, plum, green}, graphite},
                        {{teal, blue, plum, green, graphite}, teal}};
  for (const Case& c : cases) EXPECT_EQ(account_colour::least_used(c.in_use), c.expected) << c.in_use.size();
  // Names are matched with their case: "Blue" is not a known name and falls back to teal.
  EXPECT_EQ(account_colour::from_name("Blue"), teal);
  EXPECT_EQ(account_colour::from_name("graphite"), graphite);
}

TEST_F(AccountWrites, SigningInAgainUpdatesTheSameAccount) {
  const auto id = ensure(mailbox("Me@Example.com"));
  EXPECT_EQ(row(id), "Me@Example.com|Someone|multi|acct-1|mail.read mail.send|0|teal|-|0");
  EXPECT_EQ(db_.last_changes.accounts, (std::set<std::int64_t>{id}));
  // Label and colour must outlive the next sign-in, while signed_out must be cleared by it.
  // Setting all three here makes both effects visible below.
  db_.exec("UPDATE account SET label = 'Work', signed_out = 1, colour = 'plum'");

  // The address differs only in case, so this has to find the same row. The fields emptied below
  // stand for a sign-in that brought no such data.
  NewAccount again = mailbox("me@example.COM");
  again.granted_scopes = {};
  again.provider_account = std::nullopt;
  again.display_name = std::nullopt;
  again.capabilities.membership = Membership::Exclusive;
  EXPECT_EQ(ensure(again), id);
  // Empty scopes and absent names do not erase what is stored, and the first spelling of the
  // address stays. Membership is replaced, since the capabilities are taken afresh at each
  // sign-in, and signed_out is back to 0.
  EXPECT_EQ(row(id), "Me@Example.com|Someone|exclusive|acct-1|mail.read mail.send|0|plum|Work|0");
  EXPECT_EQ(db_.text_of("SELECT capabilities FROM account"),
            capabilities::write_capabilities(again.capabilities));

  // An ill-formed display name is stored repaired.
  again.display_name = std::string("Me\xc3");
  // The lone byte C3 begins a two-byte UTF-8 sequence that never ends, so it is replaced by
  // U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(ensure(again), id);
  EXPECT_EQ(db_.text_of("SELECT display_name FROM account"), "Me\xEF\xBF\xBD");

  // Another provider with the same address is another account.
  NewAccount other = mailbox("me@example.com");
  other.provider = "graph";
  EXPECT_NE(ensure(other), id);
}

// A Microsoft account is its directory identity: signed in again under a new address (the
// mailbox's own address, read from Graph, in place of the login name an earlier build stored,
// or a renamed mailbox) it is the same account, now with that address.
TEST_F(AccountWrites, SigningInAgainByTheSameIdentityKeepsTheAccountAndTakesItsAddress) {
  NewAccount before = mailbox("m.example@contoso.onmicrosoft.com");
  before.provider = "graph";
  before.provider_account = "00000000-0000-0000-66f3-3332eca7ea81.9188040d-6c67-4c5b-b112-36a304b66dad";
  // With this flag provider_account decides which account is meant and the address is only data on
  // it. mailbox() leaves the flag alone, and there two addresses with the same provider_account
  // are two accounts.
  before.identified_by_provider_account = true;
  const auto id = ensure(before);

  NewAccount after = before;
  after.email = "Morgan@Contoso.com";
  EXPECT_EQ(ensure(after), id);
  EXPECT_EQ(db_.text_of("SELECT email FROM account WHERE id = " + std::to_string(id)), "Morgan@Contoso.com");
  // Only the case differs: the stored spelling stays.
  after.email = "morgan@contoso.com";
  EXPECT_EQ(ensure(after), id);
  EXPECT_EQ(db_.text_of("SELECT email FROM account WHERE id = " + std::to_string(id)), "Morgan@Contoso.com");

  // Another identity is another account, even at an address an account already has elsewhere.
  NewAccount other = before;
  other.email = "shared@contoso.com";
  other.provider_account = "another-oid.9188040d-6c67-4c5b-b112-36a304b66dad";
  const auto second = ensure(other);
  EXPECT_NE(second, id);
  // An address another account of the provider holds is not taken over.
  after.email = "shared@contoso.com";
  // The sign-in itself still succeeds and returns the known account; only the change of address is
  // dropped. The returned id therefore does not tell a caller whether the new address was stored.
  EXPECT_EQ(ensure(after), id);
  EXPECT_EQ(db_.text_of("SELECT email FROM account WHERE id = " + std::to_string(id)), "Morgan@Contoso.com");
}

TEST_F(AccountWrites, TheLoginNameIsTheLatestSignInsAndNoneKeepsTheStoredOne) {
  NewAccount first = mailbox("morgan@contoso.com");
  first.provider = "graph";
  first.provider_account = "oid-1.tid-1";
  first.identified_by_provider_account = true;
  first.login_name = "m.rivera@contoso.onmicrosoft.com";
  const auto id = ensure(first);
  const std::string kLogin = "SELECT coalesce(login_name, 'NULL') FROM account WHERE id = " + std::to_string(id);
  EXPECT_EQ(db_.text_of(kLogin), "m.rivera@contoso.onmicrosoft.com");

  struct Case {
    std::optional<std::string> given;
    const char* stored;
  };
  // The cases run in order against one account. The second and third expect the name written by
  // the first, so moving them would change what they prove.
  const Case cases[] = {
      {"morgan.rivera@contoso.com", "morgan.rivera@contoso.com"},  // a renamed login
      {std::nullopt, "morgan.rivera@contoso.com"},                 // a sign-in that gave none
      {"", "morgan.rivera@contoso.com"},                           // nor does an empty one
      {"m\xff@contoso.com", "m\xef\xbf\xbd@contoso.com"},           // ill-formed bytes are replaced
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.given.value_or("none"));
    NewAccount again = first;
    // Each round starts from a copy of the first sign-in, whose own login name must be overwritten
    // here, or the empty cases would send the old name again.
    again.login_name = k.given;
    EXPECT_EQ(ensure(again), id);
    EXPECT_EQ(db_.text_of(kLogin), k.stored);
  }
  // A new account without one has none.
  EXPECT_EQ(db_.text_of("SELECT coalesce(login_name, 'NULL') FROM account WHERE id = " +
                        std::to_string(ensure(mailbox("demo@x")))),
            "NULL");
}

TEST_F(AccountWrites, NewAccountsGoLastWithTheLeastUsedColour) {
  const auto a = ensure(mailbox("a@x"));
  const auto b = ensure(mailbox("b@x", AccountColour::teal));
  const auto c = ensure(mailbox("c@x", AccountColour::blue));
  const auto d = ensure(mailbox("d@x"));
  // The first account gets teal. When the fourth arrives teal is used twice and blue once, so plum
  // is the earliest unused colour. The colours asked for by b and c are kept, even though teal was
  // taken already.
  EXPECT_EQ(db_.rows_of("SELECT position || ' ' || colour FROM account ORDER BY id"),
            (std::vector<std::string>{"0 teal", "1 teal", "2 blue", "3 plum"}));
  // Removing the first account leaves positions 1, 2 and 3. The next one must get 4, one past the
  // highest; using the count of accounts would give 3 and clash with d.
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return apply::remove_account(tx, a); }));
  const auto e = ensure(mailbox("e@x"));
  EXPECT_EQ(db_.int_of("SELECT position FROM account WHERE id = " + std::to_string(e)), 4);
  (void)b;
  (void)c;
  (void)d;
}

TEST_F(AccountWrites, SignOutKindAndUnsyncedCount) {
  const auto id = ensure(mailbox("a@x"));
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return apply::mark_signed_out(tx, id); }));
  EXPECT_EQ(db_.int_of("SELECT signed_out FROM account"), 1);
  const auto missing = db_.write([&](WriteTx& tx) { return apply::mark_signed_out(tx, id + 100); });
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());

  AccountCapabilities caps;
  caps.membership = Membership::Exclusive;
  caps.server_search = true;
  // Membership is stored twice, in its own column and inside the capabilities document, so one
  // call has to write both or the two would disagree.
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return apply::update_account_kind(tx, id, caps); }));
  EXPECT_EQ(db_.text_of("SELECT membership FROM account"), "exclusive");
  EXPECT_EQ(db_.text_of("SELECT capabilities FROM account"), capabilities::write_capabilities(caps));

  // There is one row per state. Queued and inflight count as unsynced, acked and failed do not,
  // hence 2. The literal account_id 1 works because this is the first account in a fresh store.
  db_.exec("INSERT INTO pending_mutation(client_uuid, account_id, kind, targets, args, state, not_before) VALUES"
           " ('1', 1, 'set_read', '[]', '{}', 'queued', 0), ('2', 1, 'set_read', '[]', '{}', 'inflight', 0),"
           " ('3', 1, 'set_read', '[]', '{}', 'acked', 0), ('4', 1, 'set_read', '[]', '{}', 'failed', 0)");
  auto n = db_.write([&](WriteTx& tx) { return accounts::unsynced_count(tx, id); });
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2u);
}

TEST_F(AccountWrites, RemovingAnAccountLeavesNothingOfItAndReturnsItsOwnBlobs) {
  const auto gone = ensure(mailbox("gone@x"));
  const auto kept = ensure(mailbox("kept@x"));
  // Two accounts with the same shape of rows; blobs "solo" (only the removed account), "shared"
  // (also another account's attachment) and "drafted" (also another account's draft file).
  for (const std::int64_t a : {gone, kept}) {
    const std::string s = std::to_string(a);
    // Rows of an account take ids from its own id times 100, so the two sets cannot collide and
    // the checks below can work out the id of any child row.
    const std::string base = std::to_string(a * 100);
    // Parents are inserted before the rows that refer to them. The draft points at the account's
    // second message, base + 1, so removal also meets a message that a draft still refers to.
    db_.exec("INSERT INTO container(id, account_id, remote_id, name) VALUES (" + base + ", " + s + ", 'F', 'F');"
             "INSERT INTO thread(id, account_id, last_msg_at) VALUES (" + base + ", " + s + ", 0);"
             "INSERT INTO message(id, account_id, thread_id, remote_id, date, is_read, flag_state) VALUES (" +
             base + ", " + s + ", " + base + ", 'm', 0, 0, 0), (" + base + " + 1, " + s + ", " + base +
             ", 'm2', 0, 0, 0);"
             "INSERT INTO message_text(id, subject) VALUES (" + base + ", 's');"
             "INSERT INTO message_container(message_id, container_id) VALUES (" + base + ", " + base + ");"
             "INSERT INTO thread_container(container_id, last_msg_at, thread_id, unread) VALUES (" + base +
             ", 0, " + base + ", 0);"
             "INSERT INTO label(id, account_id, scope, name) VALUES (" + base + ", " + s + ", 'local', 'L');"
             "INSERT INTO message_label(message_id, label_id) VALUES (" + base + ", " + base + ");"
             "INSERT INTO thread_label(label_id, last_msg_at, thread_id, unread) VALUES (" + base + ", 0, " +
             base + ", 0);"
             "INSERT INTO contact(id, account_id, email) VALUES (" + base + ", " + s + ", 'c@x');"
             "INSERT INTO message_participant(message_id, contact_id, role) VALUES (" + base + ", " + base +
             ", 1);"
             "INSERT INTO triage(message_id, label, confidence, source, model_ver, decided_at) VALUES (" + base +
             ", 'act', 1, 'user', 'user', 0);"
             "INSERT INTO training_label(message_id, label, weight, origin, at) VALUES (" + base +
             ", 'act', 1, 'correction', 0);"
             "INSERT INTO sync_cursor(account_id, scope, cursor) VALUES (" + s + ", 'x', 'c');"
             "INSERT INTO rule(account_id, kind, spec, action, enabled) VALUES (" + s + ", 'written', '{}',"
             " 'act', 1);"
             "INSERT INTO pending_mutation(client_uuid, account_id, kind, targets, args, not_before) VALUES ('u" +
             s + "', " + s + ", 'set_read', '[]', '{}', 0);"
             "INSERT INTO draft(id, client_uuid, account_id, message_id, kind) VALUES (" + base + ", 'd" + s +
             "', " + s + ", " + base + " + 1, 'new');");
  }
  // "solo" is attached to both messages of the removed account, so it also shows that a blob with
  // several references is returned once.
  db_.exec("INSERT INTO blob(sha256, size, last_access) VALUES ('solo', 1, 0), ('shared', 1, 0), ('drafted', 1, 0);"
           "INSERT INTO attachment(message_id, sha256) VALUES (" + std::to_string(gone * 100) + ", 'solo'),"
           " (" + std::to_string(gone * 100) + " + 1, 'solo'), (" + std::to_string(gone * 100) + ", 'shared'),"
           " (" + std::to_string(gone * 100) + ", 'drafted'), (" + std::to_string(kept * 100) + ", 'shared');"
           "INSERT INTO draft_attachment(draft_id, sha256, filename, size) VALUES (" + std::to_string(kept * 100) +
           ", 'drafted', 'f', 1)");

  bool outbox_changed = false;
  auto blobs = db_.write([&](WriteTx& tx) {
    auto r = apply::remove_account(tx, gone);
    // The flag belongs to the transaction object, which is only at hand inside the callback, so it
    // is copied out. It must be set because the account's pending mutation goes away too.
    outbox_changed = tx.outbox_changed;
    return r;
  });
  ASSERT_TRUE(blobs) << blobs.error().message;
  EXPECT_EQ(*blobs, std::vector<std::string>{"solo"});
  // The rows of blobs nobody uses are deleted in the same write; the returned hashes are then the
  // record of which ones went.
  EXPECT_EQ(db_.rows_of("SELECT sha256 FROM blob ORDER BY sha256"), (std::vector<std::string>{"drafted", "shared"}));
  EXPECT_TRUE(outbox_changed);
  // The change set names the account, thread and container that were just deleted, so whoever
  // receives it may look up an id and find nothing.
  EXPECT_TRUE(db_.last_changes.accounts.contains(gone));
  EXPECT_TRUE(db_.last_changes.threads.contains(gone * 100));
  EXPECT_TRUE(db_.last_changes.containers.contains(gone * 100));

  const std::string g = std::to_string(gone * 100);
  // Tables without an account_id are checked through the message, container or label they belonged
  // to. Once the parents are gone a query by account could no longer find such leftovers.
  const std::pair<const char*, std::string> by_account[] = {
      {"account", "id = " + std::to_string(gone)},
      {"container", "account_id = " + std::to_string(gone)},
      {"thread", "account_id = " + std::to_string(gone)},
      {"message", "account_id = " + std::to_string(gone)},
      {"label", "account_id = " + std::to_string(gone)},
      {"contact", "account_id = " + std::to_string(gone)},
      {"rule", "account_id = " + std::to_string(gone)},
      {"sync_cursor", "account_id = " + std::to_string(gone)},
      {"pending_mutation", "account_id = " + std::to_string(gone)},
      {"draft", "account_id = " + std::to_string(gone)},
      {"message_text", "id = " + g},
      {"message_container", "message_id = " + g},
      {"message_label", "message_id = " + g},
      {"message_participant", "message_id = " + g},
      {"triage", "message_id = " + g},
      {"training_label", "message_id = " + g},
      {"attachment", "message_id IN (" + g + ", " + g + " + 1)"},
      {"thread_container", "container_id = " + g},
      {"thread_label", "label_id = " + g},
  };
  for (const auto& [table, where] : by_account) {
    EXPECT_EQ(db_.int_of(std::string("SELECT count(*) FROM ") + table + " WHERE " + where), 0) << table;
  }
  // The other account is untouched.
  EXPECT_EQ(db_.int_of("SELECT count(*) FROM message"), 2);
  EXPECT_EQ(db_.int_of("SELECT count(*) FROM thread_label"), 1);
  EXPECT_EQ(db_.int_of("SELECT count(*) FROM draft"), 1);

  // An unknown account removes nothing and succeeds.
  auto none = db_.write([&](WriteTx& tx) { return apply::remove_account(tx, 999); });
  // Removal differs here from mark_signed_out, which reports an unknown account as not found.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace velmorant
