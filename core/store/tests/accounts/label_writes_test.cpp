/*
 * Follows a user's label edits from the local write to the provider's answer. An edit changes the
 * label row at once and, where the account's catalogue calls for it, queues a row in
 * pending_mutation. due then gives the changes ready to be sent, a claim marks one as in flight,
 * and answer applies the outcome, which settles the label, undoes the edit or puts it off. A
 * queued row names the label and its earlier value, and the new value is read from the label when
 * it is sent. The tests drive these steps by hand and move the clock themselves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "velmorant/store/accounts/label_catalog.hpp"
#include "velmorant/store/accounts/label_outbox.hpp"
#include "velmorant/store/accounts/label_writes.hpp"
#include "velmorant/store/changes/outbox_delivery.hpp"
#include "velmorant/store/documents/capabilities.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::message;
using S = std::vector<std::string>;

std::string id_text(std::int64_t id) { return std::to_string(id); }

// The success or failure of a result, its value dropped.
template <class T>
Status status_of(const Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

class LabelWrites : public MailFixture {
 protected:
  // A full catalogue is the starting point; tests for the other kinds switch before they edit.
  LabelWrites() { set_catalog(LabelCatalog::Full); }

  // The kinds differ in what the provider keeps. Full gives labels ids of its own and allows
  // renames, FixedNames uses the name as the id and refuses renames, and MessagesOnly has no
  // catalogue to send changes to.
  void set_catalog(LabelCatalog catalog) {
    AccountCapabilities caps;
    caps.membership = Membership::Multi;
    caps.label_catalog = catalog;
    // The update has no WHERE, so it applies to all accounts in the store.
    db_.exec("UPDATE account SET capabilities = '" + capabilities::write_capabilities(caps) + "'");
  }
  Result<std::int64_t> create(const std::string& name, LabelScope scope = LabelScope::server,
                              std::optional<std::int64_t> group = std::nullopt,
                              LabelColour colour = LabelColour::grey) {
    return db_.write([&](WriteTx& tx) { return jobs::create_label(tx, account_, name, colour, scope, group); });
  }
  template <class Body>
  Status edit(Body body) {
    return db_.write([&](WriteTx& tx) -> Status { return body(tx); });
  }
  // Needs a write transaction even though it reads a list: a row whose args can't be parsed is
  // marked failed on the way.
  std::vector<DueLabelChange> due() {
    auto got = db_.write([&](WriteTx& tx) { return labels::due_label_changes(tx, std::nullopt, 20); });
    EXPECT_TRUE(got) << (got ? "" : got.error().message);
    return got.value_or(std::vector<DueLabelChange>{});
  }
  Status answer(std::int64_t row, LabelChangeOutcome outcome) {
    return db_.write([&](WriteTx& tx) { return labels::apply_label_change_result(tx, row, outcome); });
  }
  // Gives name|colour|remote id|pending mark, with '-' for nulls. "N|grey|-|create" is a label the
  // provider hasn't given an id yet.
  std::string label_row(std::int64_t id) {
    return db_.text_of("SELECT name || '|' || colour || '|' || coalesce(remote_id, '-') || '|' ||"
                       " coalesce(pending, '-') FROM label WHERE id = " + id_text(id))
        .value_or("gone");
  }
  S queued() { return db_.rows_of("SELECT kind, args FROM pending_mutation ORDER BY id"); }
  // A thread of one inbox message carrying `label`, with its aggregates refreshed.
  std::int64_t labelled_thread(const std::string& remote, std::int64_t label) {
    // The time comes from the length of the remote id, so "a" and "bb" get 1001 and 1002.
    const auto m = insert(message(remote, 1000 + static_cast<std::int64_t>(remote.size())));
    const std::int64_t t = thread_of(m.message_id);
    change("INSERT INTO message_label VALUES (" + id_text(m.message_id) + ", " + id_text(label) + ")", {t});
    return t;
  }
  // Adds up the two places where a thread records its labels: a thread_label row and the label_ids
  // text. 2 means shown in both and 0 in neither. The text is compared with this one id, so the
  // result is 2 only for a thread that shows no other label.
  std::int64_t shown_on(std::int64_t thread, std::int64_t label) {
    return count("SELECT count(*) FROM thread_label WHERE thread_id = " + id_text(thread) +
                 " AND label_id = " + id_text(label)) +
           count("SELECT count(*) FROM thread WHERE id = " + id_text(thread) + " AND label_ids = '" + id_text(label) +
                 "'");
  }
};

TEST_F(LabelWrites, CreateDependsOnScopeAndCatalogue) {
  struct Case {
    const char* name;
    LabelCatalog catalog;
    LabelScope scope;
    std::string want_row;
    S want_queued;
  };
  // With a full catalogue the remote id is unknown until the provider answers. Where names are ids
  // it is the name from the start, and only the kind with a catalogue queues a creation. A local
  // label has neither a remote id nor a queued change.
  const Case cases[] = {
      {"server, full", LabelCatalog::Full, LabelScope::server, "N|grey|-|create", {"label_create"}},
      {"server, fixed names", LabelCatalog::FixedNames, LabelScope::server, "N|grey|N|create", {"label_create"}},
      {"server, messages only", LabelCatalog::MessagesOnly, LabelScope::server, "N|grey|N|-", {}},
      {"local", LabelCatalog::Full, LabelScope::local, "N|grey|-|-", {}},
  };
  std::int64_t position = 0;
  for (const Case& c : cases) {
    // Each case creates the same name, so the label of the case before has to go first.
    db_.exec("DELETE FROM pending_mutation; DELETE FROM label");
    set_catalog(c.catalog);
    auto id = create(" N ", c.scope);
    ASSERT_TRUE(id) << c.name << ": " << id.error().message;
    EXPECT_EQ(label_row(*id), c.want_row) << c.name;
    EXPECT_EQ(db_.rows_of("SELECT kind FROM pending_mutation"), c.want_queued) << c.name;
    EXPECT_EQ(db_.last_changes.label_accounts, std::set<std::int64_t>{account_}) << c.name;
    (void)position;
  }
  // Positions run across scopes and groups.
  const std::int64_t group = *db_.write([&](WriteTx& tx) { return labels::create_group(tx, account_, "G", false); });
  auto a = create("Second", LabelScope::local, group);
  auto b = create("Third");
  ASSERT_TRUE(a && b);
  // N is left from the last case at position 0. The next two labels get 1 and 2 although one is
  // local and in a group and the other is neither, so the account has one run of positions.
  EXPECT_EQ(db_.rows_of("SELECT name, position, coalesce(group_id, 0) FROM label ORDER BY id"),
            (S{"N|0|0", "Second|1|" + id_text(group), "Third|2|0"}));
  EXPECT_EQ(queued().back(), "label_create|{\"op\":\"create\",\"label\":" + id_text(*b) + "}");
}

TEST_F(LabelWrites, RefusalsChangeNothing) {
  const std::int64_t work = *create("Work");
  const std::int64_t sys = db_.add_label(account_, "system", std::string("IMPORTANT"), "Important");
  const std::int64_t provider_group = *db_.write([&](WriteTx& tx) { return labels::create_group(tx, account_, "P", true); });
  db_.exec("UPDATE label_group SET system = 'gmail_categories' WHERE id = " + id_text(provider_group));
  // Work was created with a full catalogue and still has its creation queued. Clearing the mark
  // makes its row look settled, while the queue keeps that row for the comparison at the end.
  db_.exec("UPDATE label SET pending = NULL");
  set_catalog(LabelCatalog::FixedNames);
  const S before = queued();
  struct Case {
    const char* name;
    Status got;
    std::string want;
  };
  // Tells success, "ok", from an error without a message, which is how the unknown group and the
  // unknown label are expected to answer.
  auto text = [](const Status& s) { return s ? std::string("ok") : s.error().message; };
  // The edits run while this array is being built, one after another, and the loop only compares
  // their texts. A refusal that did change something would therefore also show up in the cases
  // after it.
  const Case cases[] = {
      {"blank name", status_of(create(" \t")), "a label needs a name"},
      {"system scope", status_of(create("Mine", LabelScope::system)), "only the provider makes its own labels"},
      {"name taken, other case", status_of(create("WORK")), "there's already a label called “WORK”"},
      {"provider group", status_of(create("Mine", LabelScope::local, provider_group)),
       "this group is managed by the provider"},
      {"unknown group", status_of(create("Mine", LabelScope::local, 999)), ""},
      {"rename where names are ids", edit([&](WriteTx& tx) { return labels::rename_label(tx, work, "Job"); }),
       "this account can't rename a label: create a new one and delete this one"},
      {"rename a system label", edit([&](WriteTx& tx) { return labels::rename_label(tx, sys, "X"); }),
       "this label is managed by the provider"},
      {"recolour a system label",
       edit([&](WriteTx& tx) { return labels::recolour_label(tx, sys, LabelColour::red); }),
       "this label is managed by the provider"},
      {"delete a system label", edit([&](WriteTx& tx) { return labels::delete_label(tx, sys); }),
       "this label is managed by the provider"},
      {"group a system label", edit([&](WriteTx& tx) { return labels::set_label_group(tx, sys, std::nullopt); }),
       "this label is managed by the provider"},
      {"rename a provider group", edit([&](WriteTx& tx) { return labels::rename_group(tx, provider_group, "Q"); }),
       "this group is managed by the provider"},
      {"unknown label", edit([&](WriteTx& tx) { return labels::delete_label(tx, 999); }), ""},
      {"group name taken", edit([&](WriteTx& tx) { return status_of(labels::create_group(tx, account_, "p", false)); }),
       "there's already a group called “p”"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.got), c.want) << c.name;
  EXPECT_EQ(queued(), before);
  EXPECT_EQ(label_row(work), "Work|grey|-|-");
}

TEST_F(LabelWrites, RenameAndRecolourQueueOnlyRealChanges) {
  const std::int64_t work = *create("Work");
  // Puts the label in the state it has once the provider has made it: no queue, no mark and a
  // remote id.
  db_.exec("DELETE FROM pending_mutation; UPDATE label SET pending = NULL, remote_id = 'W'");
  // Trimming gives the present name and grey is the present colour, so both edits succeed without
  // queueing anything.
  ASSERT_TRUE(edit([&](WriteTx& tx) { return labels::rename_label(tx, work, " Work "); }));
  ASSERT_TRUE(edit([&](WriteTx& tx) { return labels::recolour_label(tx, work, LabelColour::grey); }));
  EXPECT_EQ(queued(), S{});
  // A change of case alone is a real change, and the label's own name doesn't stand in its way.
  ASSERT_TRUE(edit([&](WriteTx& tx) { return labels::rename_label(tx, work, "work"); }));
  ASSERT_TRUE(edit([&](WriteTx& tx) { return labels::recolour_label(tx, work, LabelColour::red); }));
  // The args hold the value to go back to and not the new one, so a change sent later carries
  // whatever the label is called by then.
  EXPECT_EQ(queued(), (S{"label_rename|{\"op\":\"rename\",\"label\":" + id_text(work) + ",\"before\":\"Work\"}",
                         "label_recolour|{\"op\":\"recolour\",\"label\":" + id_text(work) + ",\"before\":\"grey\"}"}));
  // Local only: a local label anywhere, a recolour where the provider keeps no catalogue.
  set_catalog(LabelCatalog::FixedNames);
  const std::int64_t mine = *create("Mine", LabelScope::local);
  ASSERT_TRUE(edit([&](WriteTx& tx) { return labels::rename_label(tx, mine, "Ours"); }));
  set_catalog(LabelCatalog::MessagesOnly);
  ASSERT_TRUE(edit([&](WriteTx& tx) { return labels::recolour_label(tx, work, LabelColour::sky); }));
  // The two rows from before are still the only ones, although both edits since then changed their
  // labels.
  EXPECT_EQ(queued().size(), 2u);
  EXPECT_EQ(label_row(work), "work|sky|W|-");
  EXPECT_EQ(label_row(mine), "Ours|grey|-|-");
}

TEST_F(LabelWrites, GroupsStayInTheStore) {
  auto first = db_.write([&](WriteTx& tx) { return labels::create_group(tx, account_, " Priority ", true); });
  auto second = db_.write([&](WriteTx& tx) { return labels::create_group(tx, account_, "Areas", false); });
  ASSERT_TRUE(first && second);
  EXPECT_EQ(db_.rows_of("SELECT name, exclusive, position FROM label_group ORDER BY id"), (S{"Priority|1|0", "Areas|0|1"}));
  const std::int64_t now_label = *create("Now", LabelScope::local, *first);
  const std::int64_t later = *create("Later", LabelScope::local, *first);
  const std::int64_t t = labelled_thread("a", now_label);
  // Puts the second label of an exclusive group on the same message with plain SQL, to give the
  // group edits two memberships they could disturb.
  change("INSERT INTO message_label SELECT id, " + id_text(later) + " FROM message", {t});
  // Renaming a group to its present name is accepted, so the group isn't taken as clashing with
  // itself; "areas" clashes with the other group, ignoring case.
  ASSERT_TRUE(edit([&](WriteTx& tx) { return labels::rename_group(tx, *first, "Priority"); }));
  EXPECT_EQ(edit([&](WriteTx& tx) { return labels::rename_group(tx, *first, "areas"); }).error().message,
            "there's already a group called “areas”");
  ASSERT_TRUE(edit([&](WriteTx& tx) { return labels::set_group_exclusive(tx, *second, true); }));
  // Later is moved out before its group is deleted, so only Now is left without one. Deleting a
  // group doesn't delete its labels.
  ASSERT_TRUE(edit([&](WriteTx& tx) { return labels::set_label_group(tx, later, *second); }));
  ASSERT_TRUE(edit([&](WriteTx& tx) { return labels::delete_group(tx, *first); }));
  EXPECT_EQ(db_.rows_of("SELECT name, coalesce(group_id, 0) FROM label ORDER BY id"),
            (S{"Now|0", "Later|" + id_text(*second)}));
  EXPECT_EQ(count("SELECT count(*) FROM message_label"), 2);  // memberships untouched
  EXPECT_EQ(queued(), S{});
}

// Deleting a server label where the provider keeps its own catalogue: the memberships stay while
// the deletion is on its way, so a refusal brings the label back with its mail.
TEST_F(LabelWrites, RefusedDeleteBringsTheLabelBackWithItsMail) {
  const std::int64_t label = db_.add_label(account_, "server", std::string("R"), "Receipts");
  const std::int64_t t = labelled_thread("a", label);
  ASSERT_EQ(shown_on(t, label), 2);
  ASSERT_TRUE(edit([&](WriteTx& tx) { return labels::delete_label(tx, label); }));
  EXPECT_EQ(label_row(label), "Receipts|grey|R|delete");
  EXPECT_EQ(count("SELECT count(*) FROM message_label"), 1);
  // The thread stops showing the label at once while the membership row stays, so the pending mark
  // alone hides it.
  EXPECT_EQ(shown_on(t, label), 0);
  expect_index_consistent();
  EXPECT_FALSE(edit([&](WriteTx& tx) { return labels::delete_label(tx, label); }));  // already going

  auto items = due();
  ASSERT_EQ(items.size(), 1u);
  // The change carries the provider's id as well as the name, as the two differ here.
  EXPECT_EQ(items[0].change, (LabelChange{DeleteLabel{"R", "Receipts"}}));
  ASSERT_TRUE(answer(items[0].id, LabelChangeOutcome::rejected("no")));
  // The refusal clears the mark and refreshes the thread, which shows the label again from the
  // membership that was kept.
  EXPECT_EQ(label_row(label), "Receipts|grey|R|-");
  EXPECT_EQ(shown_on(t, label), 2);
  EXPECT_EQ(queued(), S{});

  // Accepted this time: the label and its memberships go.
  ASSERT_TRUE(edit([&](WriteTx& tx) { return labels::delete_label(tx, label); }));
  ASSERT_TRUE(answer(due().at(0).id, LabelChangeOutcome::done()));
  EXPECT_EQ(label_row(label), "gone");
  EXPECT_EQ(count("SELECT count(*) FROM message_label"), 0);
  expect_index_consistent();
}

TEST_F(LabelWrites, DeleteWhereLabelsAreNamesTakesTheLabelOffFirst) {
  set_catalog(LabelCatalog::FixedNames);
  const std::int64_t label = db_.add_label(account_, "server", std::string("Tax"), "Tax");
  const std::int64_t mail = labelled_thread("a", label);
  // A thread whose only labelled message is a draft: no thread change can carry that.
  const auto draft = insert(mail_testing::conversation_message("root", 500, {"DRAFTS"}, true));
  const std::int64_t drafts_only = thread_of(draft.message_id);
  change("INSERT INTO message_label VALUES (" + id_text(draft.message_id) + ", " + id_text(label) + ")", {drafts_only});
  ASSERT_TRUE(edit([&](WriteTx& tx) { return labels::delete_label(tx, label); }));
  // The order matters: the label is taken off the mail first and deleted after. One thread change
  // is queued for two threads, as the drafts thread can't be part of it.
  EXPECT_EQ(db_.rows_of("SELECT kind FROM pending_mutation ORDER BY id"), (S{"set_label", "label_delete"}));
  // Unlike with a full catalogue, the memberships go right away, and this includes the one on the
  // draft.
  EXPECT_EQ(count("SELECT count(*) FROM message_label"), 0);
  EXPECT_EQ(shown_on(mail, label) + shown_on(drafts_only, label), 0);
  // The delete waits for the thread change before it.
  EXPECT_EQ(due(), std::vector<DueLabelChange>{});
  // Time passing doesn't release the delete; it becomes due when the thread change is acked.
  db_.set_now(db_.now() + 5000);
  EXPECT_EQ(due(), std::vector<DueLabelChange>{});
  db_.exec("UPDATE pending_mutation SET state = 'acked' WHERE kind = 'set_label'");
  const auto items = due();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].change, (LabelChange{DeleteLabel{"Tax", "Tax"}}));
  // Where the provider keeps no catalogue the delete itself sends nothing.
  set_catalog(LabelCatalog::MessagesOnly);
  // The row is still handed out so that it can be settled, but with no change to send.
  EXPECT_EQ(due().at(0).change, std::nullopt);
}

TEST_F(LabelWrites, ProviderAnswersSettleTheCatalogue) {
  const std::int64_t label = *create("A", LabelScope::server, std::nullopt, LabelColour::red);
  // Deleted while its creation waits: the delete goes next, with the id the creation brings.
  ASSERT_TRUE(edit([&](WriteTx& tx) { return labels::delete_label(tx, label); }));
  auto items = due();
  // Two rows wait for this label and only the creation is due, because a delete needs the
  // provider's id.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].change, (LabelChange{CreateLabel{"A", LabelColour::red}}));
  ASSERT_TRUE(answer(items[0].id, LabelChangeOutcome::created("P1")));
  // The creation's answer fills in the remote id and leaves the delete mark, so the label doesn't
  // come back into view.
  EXPECT_EQ(label_row(label), "A|red|P1|delete");
  items = due();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].change, (LabelChange{DeleteLabel{"P1", "A"}}));
  // For a delete, an answer that the label is gone already counts as done.
  ASSERT_TRUE(answer(items[0].id, LabelChangeOutcome::gone()));
  EXPECT_EQ(label_row(label), "gone");

  // Two refused renames end with the first name; the second is sent with the name of the moment.
  const std::int64_t b = db_.add_label(account_, "server", std::string("P2"), "A");
  ASSERT_TRUE(edit([&](WriteTx& tx) { return labels::rename_label(tx, b, "B"); }));
  ASSERT_TRUE(edit([&](WriteTx& tx) { return labels::rename_label(tx, b, "C"); }));
  items = due();
  // Changes to one label go out one at a time, in the order they were queued.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].change, (LabelChange{RenameLabel{"P2", "C"}}));
  // A retry puts the same row off: it isn't due at once, comes back after the clock moves by 2000,
  // and then counts one attempt.
  ASSERT_TRUE(answer(items[0].id, LabelChangeOutcome::retry("busy")));
  EXPECT_EQ(due(), std::vector<DueLabelChange>{});
  db_.set_now(db_.now() + 2000);
  items = due();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].attempts, 1);
  ASSERT_TRUE(answer(items[0].id, LabelChangeOutcome::rejected("no")));
  // The second rename still waits, so the label keeps C. That row has to take over A as its
  // earlier name: it was queued with B, a name the provider never accepted, and the next refusal
  // must end at A.
  EXPECT_EQ(label_row(b), "C|grey|P2|-");
  ASSERT_TRUE(answer(due().at(0).id, LabelChangeOutcome::rejected("no")));
  EXPECT_EQ(label_row(b), "A|grey|P2|-");
  EXPECT_EQ(queued(), S{});
  ASSERT_TRUE(answer(12345, LabelChangeOutcome::done()));  // a row settled meanwhile
}

// A refused rename gives the label its old name back; a label that took that name meanwhile makes
// way under the first free numbered name, so no two labels of the account share a name. The
// provider hears of it through that label's own change still to go, or a rename of its own.
TEST_F(LabelWrites, ARefusedRenameNeverLeavesTwoLabelsWithOneName) {
  enum class Taker { created, renamed, synced, local, being_deleted };
  struct Case {
    const char* name;
    Taker taker;
    // Forces the search for a free name past its first number, from "A (2)" to "A (3)".
    bool third;  // "A (2)" is taken too
    const char* expected;
    S rows;  // the taker's catalogue rows afterwards
  };
  // The numbered name is built on "A", the name being given back, and not on the taker's spelling
  // "a". A label being deleted has to make way too. Only the label the provider already knows
  // needs a new queued rename; the others use the row they have, and a local one needs none.
  const Case cases[] = {
      {"created meanwhile", Taker::created, false, "A (2)", {"label_create"}},
      {"renamed into the name", Taker::renamed, false, "A (2)", {"label_rename"}},
      {"known to the provider", Taker::synced, false, "A (2)", {"label_rename"}},
      {"local label", Taker::local, false, "A (2)", {}},
      {"numbered name taken", Taker::created, true, "A (3)", {"label_create"}},
      {"being deleted", Taker::being_deleted, false, "A (2)", {"label_delete"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_.exec("DELETE FROM pending_mutation");
    db_.exec("DELETE FROM label");
    const std::int64_t renamed = db_.add_label(account_, "server", std::string("P1"), "A");
    ASSERT_TRUE(edit([&](WriteTx& tx) { return labels::rename_label(tx, renamed, "B"); }));
    // Taken before the other label exists, so the answer below is sure to go to this rename.
    const auto rename_row = due().at(0).id;
    std::int64_t taker = 0;
    if (c.taker == Taker::created || c.taker == Taker::local) {
      // The name is free at this point because the first label is called B by now. Lower case
      // shows that the clash ignores ASCII case.
      taker = create("a", c.taker == Taker::local ? LabelScope::local : LabelScope::server).value();
    } else {
      taker = db_.add_label(account_, "server", std::string("P2"), c.taker == Taker::renamed ? "Z" : "a");
      if (c.taker == Taker::renamed) {
        ASSERT_TRUE(edit([&](WriteTx& tx) { return labels::rename_label(tx, taker, "a"); }));
      }
      if (c.taker == Taker::being_deleted) {
        ASSERT_TRUE(edit([&](WriteTx& tx) { return labels::delete_label(tx, taker); }));
      }
    }
    if (c.third) {
      ASSERT_TRUE(create("A (2)", LabelScope::local));
    }
    ASSERT_TRUE(answer(rename_row, LabelChangeOutcome::rejected("no")));
    EXPECT_EQ(db_.text_of("SELECT name FROM label WHERE id = " + id_text(renamed)).value_or("gone"), "A");
    EXPECT_EQ(db_.text_of("SELECT name FROM label WHERE id = " + id_text(taker)).value_or("gone"), c.expected);
    // Looks for names shared by any two labels, so it also catches a clash with the third one.
    EXPECT_EQ(count("SELECT count(*) FROM (SELECT lower(name) FROM label GROUP BY lower(name) HAVING count(*) > 1)"),
              0);
    // Finds the rows by the label number in their args, which leaves out changes that belong to
    // other labels.
    EXPECT_EQ(db_.rows_of("SELECT kind FROM pending_mutation WHERE json_extract(args, '$.label') = " + id_text(taker) +
                          " ORDER BY id"),
              c.rows);
    // A change still to go asks for the name of the moment.
    const auto items = due();
    if (!c.rows.empty() && c.rows.front() == "label_create") {
      ASSERT_EQ(items.size(), 1u);
      EXPECT_EQ(items[0].change, (LabelChange{CreateLabel{c.expected, LabelColour::grey}}));
    } else if (!c.rows.empty() && c.rows.front() == "label_rename") {
      ASSERT_EQ(items.size(), 1u);
      EXPECT_EQ(items[0].change, (LabelChange{RenameLabel{"P2", c.expected}}));
    }
  }
}

// A creation is claimed with the name it asks under; once made, a later rename refused gives the
// label the name the provider made it with, not the one it had before the rename.
TEST_F(LabelWrites, ARefusedRenameAfterACreationGivesBackTheNameTheProviderHas) {
  const auto claim = [&](std::int64_t row) {
    auto got = db_.write([&](WriteTx& tx) { return labels::claim_label_change(tx, row); });
    EXPECT_TRUE(got) << (got ? "" : got.error().message);
    return got.value_or(std::nullopt);
  };
  const std::int64_t label = *create("A");
  ASSERT_TRUE(edit([&](WriteTx& tx) { return labels::rename_label(tx, label, "B"); }));
  const auto row = due().at(0).id;
  auto claimed = claim(row);
  ASSERT_TRUE(claimed);
  // The label was renamed before its creation was sent, so the provider is asked for B straight
  // away.
  EXPECT_EQ(claimed->change, (LabelChange{CreateLabel{"B", LabelColour::grey}}));
  EXPECT_EQ(claimed->asked, S{});
  EXPECT_FALSE(claim(row));  // in flight: claimed once
  // The answer never came; the next attempt knows the name the first one asked under.
  db_.exec("UPDATE pending_mutation SET state = 'queued' WHERE id = " + id_text(row));
  // The claim records the name it asks under. The first claim had none to report; this one gives B
  // from the attempt before.
  EXPECT_EQ(claim(row)->asked, S{"B"});
  ASSERT_TRUE(answer(row, LabelChangeOutcome::created("P5")));
  auto items = due();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].change, (LabelChange{RenameLabel{"P5", "B"}}));
  ASSERT_TRUE(answer(items[0].id, LabelChangeOutcome::rejected("no")));
  // The rename was queued with A as its earlier name. The creation's answer replaces that with B,
  // the name the provider made the label with, so the refusal leaves B in place.
  EXPECT_EQ(label_row(label), "B|grey|P5|-");

  // Called otherwise here while its creation was on its way, with no rename queued: one is.
  const std::int64_t other = *create("C");
  const auto second = due().at(0).id;
  ASSERT_TRUE(claim(second));
  // Changes the name without queueing a rename, so the answer has to notice by itself that the
  // label no longer has the name it was claimed with.
  db_.exec("UPDATE label SET name = 'C (2)' WHERE id = " + id_text(other));
  ASSERT_TRUE(answer(second, LabelChangeOutcome::created("P6")));
  items = due();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].change, (LabelChange{RenameLabel{"P6", "C (2)"}}));
  ASSERT_TRUE(answer(items[0].id, LabelChangeOutcome::rejected("no")));
  // The provider made the label as C, and the refusal goes back to that and not to the numbered
  // name.
  EXPECT_EQ(label_row(other), "C|grey|P6|-");
}

// A catalogue listing that arrives while the user's rename and recolour wait keeps what the user
// gave the label; a refusal then gives back what the provider has, not what the label had here.
TEST_F(LabelWrites, AListingKeepsTheUsersChangeStillToGo) {
  const std::int64_t label = db_.add_label(account_, "server", std::string("P1"), "A");
  ASSERT_TRUE(edit([&](WriteTx& tx) { return labels::rename_label(tx, label, "B"); }));
  ASSERT_TRUE(edit([&](WriteTx& tx) { return labels::recolour_label(tx, label, LabelColour::sky); }));
  // Lists the same remote id each time, and the name and colour stand for what the provider has at
  // that moment.
  const auto list = [&](const char* name, std::optional<LabelColour> colour) {
    return edit([&](WriteTx& tx) -> Status {
      auto id = labels::apply_label_catalog(tx, account_, RemoteLabel{"P1", name, false, false, colour});
      if (!id) return std::unexpected(id.error());
      return {};
    });
  };
  ASSERT_TRUE(list("Renamed elsewhere", LabelColour::green));
  // The label keeps the user's B and sky. The listed name and green go into the waiting changes as
  // the values to fall back to.
  EXPECT_EQ(label_row(label), "B|sky|P1|-");
  ASSERT_TRUE(list("Renamed elsewhere", std::nullopt));  // no colour given: the recolour keeps its value back
  ASSERT_TRUE(answer(due().at(0).id, LabelChangeOutcome::rejected("no")));
  // Only the rename has been refused so far, so the colour is still the user's; the recolour
  // becomes due next.
  EXPECT_EQ(label_row(label), "Renamed elsewhere|sky|P1|-");
  ASSERT_TRUE(answer(due().at(0).id, LabelChangeOutcome::rejected("no")));
  // Green comes from the first listing, as the second gave no colour and left that value alone.
  EXPECT_EQ(label_row(label), "Renamed elsewhere|green|P1|-");
  // Nothing waits now: the listing is followed.
  ASSERT_TRUE(list("C", LabelColour::red));
  EXPECT_EQ(label_row(label), "C|red|P1|-");
}

// A refused rename, recolour or deletion whose earlier attempt went unanswered may have taken
// effect at the provider: the label keeps its value (a deleted one comes back) and the catalogue is
// listed again (its cursor forgotten), so a listing without the label removes it. A first attempt
// refused gives the value back as before.
TEST_F(LabelWrites, ARefusalAfterAnUnansweredAttemptListsTheCatalogueAgain) {
  // An interrupted attempt was claimed and put back without an answer, and a retried one was
  // answered with a retry. Both count as attempts the provider may have carried out.
  enum class Earlier { none, interrupted, retried };
  enum class Edit { rename, recolour, remove };
  struct Case {
    const char* name;
    Edit edit;
    Earlier earlier;
    const char* expected;
    bool cursor_kept;
  };
  const Case cases[] = {
      {"rename, first attempt", Edit::rename, Earlier::none, "A|grey|P1|-", true},
      {"rename, after an interruption", Edit::rename, Earlier::interrupted, "B|grey|P1|-", false},
      {"rename, after a retry", Edit::rename, Earlier::retried, "B|grey|P1|-", false},
      {"recolour, first attempt", Edit::recolour, Earlier::none, "A|grey|P1|-", true},
      {"recolour, after an interruption", Edit::recolour, Earlier::interrupted, "A|sky|P1|-", false},
      {"deletion, first attempt", Edit::remove, Earlier::none, "A|grey|P1|-", true},
      {"deletion, after an interruption", Edit::remove, Earlier::interrupted, "A|grey|P1|-", false},
      {"deletion, after a retry", Edit::remove, Earlier::retried, "A|grey|P1|-", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_.exec("DELETE FROM pending_mutation");
    db_.exec("DELETE FROM label");
    // Put back for each case, because a case that expects the cursor to be forgotten deletes it.
    db_.exec("INSERT OR REPLACE INTO sync_cursor(account_id, scope, cursor) VALUES (" + id_text(account_) +
             ", 'folders', 'c1')");
    const std::int64_t label = db_.add_label(account_, "server", std::string("P1"), "A");
    ASSERT_TRUE(edit([&](WriteTx& tx) {
      if (c.edit == Edit::rename) return labels::rename_label(tx, label, "B");
      if (c.edit == Edit::recolour) return labels::recolour_label(tx, label, LabelColour::sky);
      return labels::delete_label(tx, label);
    }));
    const auto row = due().at(0).id;
    if (c.earlier == Earlier::interrupted) {
      ASSERT_TRUE(db_.write([&](WriteTx& tx) { return labels::claim_label_change(tx, row); }));
      // Returns the claimed row to the queue, as is needed when a change was in flight and its
      // answer never came.
      ASSERT_TRUE(db_.write([&](WriteTx& tx) { return outbox::recover_inflight(tx); }));
    } else if (c.earlier == Earlier::retried) {
      ASSERT_TRUE(answer(row, LabelChangeOutcome::retry("timed out")));
    }
    ASSERT_TRUE(answer(row, LabelChangeOutcome::rejected("no")));
    // For a deletion the label looks the same with or without an earlier attempt, so there the
    // cursor is what tells the cases apart.
    EXPECT_EQ(label_row(label), c.expected);
    EXPECT_EQ(count("SELECT count(*) FROM sync_cursor WHERE scope = 'folders'"), c.cursor_kept ? 1 : 0);
    EXPECT_EQ(queued(), S{});
  }
}

TEST_F(LabelWrites, CreatedFoldsInTheLabelTheCatalogueSyncBroughtFirst) {
  const std::int64_t mine = *create("Trips");
  // The sync has already brought the label the provider made, under P9, while the local one still
  // waits for that id.
  const std::int64_t synced = db_.add_label(account_, "server", std::string("P9"), "Trips (synced)");
  const std::int64_t t = labelled_thread("a", synced);
  const std::int64_t u = labelled_thread("bb", mine);
  // The first message now carries both labels, so folding them together meets a membership that
  // already exists. Three membership rows have to become two.
  change("INSERT INTO message_label SELECT message_id, " + id_text(mine) + " FROM message_label WHERE label_id = " +
             id_text(synced),
         {t});
  ASSERT_TRUE(answer(due().at(0).id, LabelChangeOutcome::created("P9")));
  // The user's row survives with its own id and name and takes P9; the synced row goes and its
  // mail passes over.
  EXPECT_EQ(label_row(mine), "Trips|grey|P9|-");
  EXPECT_EQ(label_row(synced), "gone");
  EXPECT_EQ(count("SELECT count(*) FROM message_label WHERE label_id = " + id_text(mine)), 2);
  // Two threads that each show the label in both places give 4.
  EXPECT_EQ(shown_on(t, mine) + shown_on(u, mine), 4);
  expect_index_consistent();
}

TEST_F(LabelWrites, DamagedRowIsSetAsideAndTheNextGoes) {
  const std::int64_t a = *create("A");
  const std::int64_t b = *create("B");
  // Cuts the JSON short for the first label only, so the damaged row stands ahead of a good one in
  // the queue.
  db_.exec("UPDATE pending_mutation SET args = '{\"op\":' WHERE json_extract(args, '$.label') = " + id_text(a));
  const auto items = due();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].change, (LabelChange{CreateLabel{"B", LabelColour::grey}}));
  // The damaged row is kept as failed with its reason. Only the first 19 characters are compared,
  // the length of "bad label operation", as more may follow.
  EXPECT_EQ(db_.text_of("SELECT state || '|' || substr(last_error, 1, 19) FROM pending_mutation ORDER BY id LIMIT 1"),
            std::string("failed|bad label operation"));
  (void)b;
}

TEST_F(LabelWrites, CreateJobRunsOnTheWriter) {
  // Takes the store itself and not a transaction, so the caller doesn't open one; errors such as a
  // taken name come back the same way.
  auto id = labels::create_label_job(db_.store(), account_, "Job", LabelColour::mint, LabelScope::local, std::nullopt);
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(label_row(*id), "Job|mint|-|-");
  auto refused = labels::create_label_job(db_.store(), account_, "job", LabelColour::mint, LabelScope::local, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "there's already a label called “job”");
}

}  // namespace
}  // namespace velmorant
