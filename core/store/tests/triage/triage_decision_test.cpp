/*
 * Exercises how a triage label is chosen for a message and how a user's correction feeds back into
 * later choices, against a real test database. Helpers plant rows with SQL, then either let a body
 * arrive, which decides the message or queues it for the model, or apply a correction, which saves
 * user rows, learns from them and refreshes threads. The tests read the outcome back from the
 * triage, memory, statistics, queue and thread tables. A decision tried on arrival goes pin first,
 * then rule, then memory, so several tests plant competing verdicts to prove the order.
 */
#include "velmorant/store/triage/triage_decision.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "velmorant/store/ai/ai_work_queue.hpp"
#include "velmorant/store/threads/store_lookups.hpp"
#include "velmorant/store/triage/triage_rows.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;

// Message ages are subtracted from this fixed time, and writes use it as their clock, so stored
// times can be compared exactly.
constexpr std::int64_t kNow = 1'700'000'000'000;
// Milliseconds in a day: 24 * 60 * 60 * 1000.
constexpr std::int64_t kDay = 86'400'000;

std::string s(std::int64_t v) { return std::to_string(v); }

// Fixture whose helpers write table rows directly, so a test can start from a state without
// running the code that would normally produce it.
class TriageDecision : public MailFixture {
 protected:
  // A message from `sender` in the thread named `thread`, `age` ms old.
  std::int64_t mail(const std::string& remote, const std::string& sender, const std::string& thread,
                    std::vector<std::string> containers = {"INBOX"}, std::int64_t age = 1000) {
    // A larger age gives an earlier date: age 5000 is older than the default 1000. Tests depend on
    // this to decide which message is the newest of its thread.
    RemoteMessage m = mail_testing::message(remote, kNow - age, "Subject " + thread, std::move(containers));
    m.sender = MailAddress{sender, std::nullopt};
    // Two calls with the same thread name put both messages in one thread, which the pin and
    // last-label tests need.
    m.provider_thread_id = thread;
    return insert(m).message_id;
  }
  // Stores the body of `message` the way the body writer does: body state, then the queue.
  Status body_arrives(std::int64_t message) {
    db_.exec("UPDATE message SET body_state = 2 WHERE id = " + s(message));
    return db_.write([&](WriteTx& tx) {
      // Fixing the transaction time makes decided_at predictable; the memory test compares it with
      // kNow.
      tx.now = kNow;
      return ai_work::enqueue_for_body(tx, message);
    });
  }
  // The source is written to model_ver as well, and the reason is left NULL. A planted row
  // therefore reads like "read|model|model|NULL", while a row written by the memory path carries a
  // reason, so a test can tell whether a planted row was rewritten.
  void put_row(std::int64_t message, const std::string& label, const std::string& source,
               std::int64_t decided_at = 5) {
    db_.exec("INSERT INTO triage(message_id, label, confidence, source, model_ver, decided_at, reason) VALUES (" +
             s(message) + ", '" + label + "', 1.0, '" + source + "', '" + source + "', " + s(decided_at) + ", NULL)");
  }
  // Sets the count directly instead of learning it step by step: a count of 2 is enough to decide,
  // a count of 1 is not unless always is set.
  void remember(const std::string& scope, const std::string& key, const std::string& label, int count,
                bool always = false) {
    db_.exec("INSERT INTO triage_memory(account_id, scope, key, label, count, always, updated_at) VALUES (" +
             s(account_) + ", '" + scope + "', '" + key + "', '" + label + "', " + s(count) + ", " +
             s(always ? 1 : 0) + ", 1)");
  }
  std::int64_t add_rule(const std::string& spec, const std::string& route, bool enabled = true) {
    db_.exec("INSERT INTO rule(account_id, kind, spec, action, enabled) VALUES (" + s(account_) + ", 'written', '" +
             spec + "', '" + route + "', " + s(enabled ? 1 : 0) + ")");
    // The highest id is the rule just inserted. The rule test expects this id inside the stored
    // reason.
    return db_.int_of("SELECT max(id) FROM rule").value_or(-1);
  }
  // Joins label, source, model version and reason with "|". A missing row gives "none" and a NULL
  // reason gives "NULL", so the two cases stay distinct in comparisons.
  std::string row(std::int64_t message) {
    auto rows = db_.rows_of("SELECT label, source, model_ver, coalesce(reason, 'NULL') FROM triage WHERE message_id = " +
                            s(message));
    return rows.empty() ? "none" : rows.front();
  }
  std::string split(std::int64_t message) {
    // A thread that is missing, or has no split, reads as "gone", which matches no label.
    return db_.text_of("SELECT split FROM thread WHERE id = " + s(thread_of(message))).value_or("gone");
  }
  bool triage_queued(std::int64_t message) {
    // Compares with exactly 1, so a duplicate queue entry would fail the check as well as a
    // missing one.
    return count("SELECT count(*) FROM ai_work WHERE task = 'triage' AND message_id = " + s(message)) == 1;
  }
  // Sorting by label gives a fixed order for comparing whole lists; a list that is empty means no
  // counter row was written.
  std::vector<std::string> stats() {
    return db_.rows_of("SELECT label, routed, moved, rescued FROM triage_stat ORDER BY label");
  }
  std::vector<std::string> memory() {
    return db_.rows_of("SELECT scope, key, label, count, always FROM triage_memory ORDER BY scope, key");
  }

  // The inverse holds the state from before the correction, and refresh names the threads whose
  // stored split must be recomputed.
  struct Correction {
    CorrectionInverse inverse;
    std::set<std::int64_t> refresh;
  };
  // What the correction writer does: the user's rows on the corrected threads' triage messages
  // (their prior state kept), then learning, then the refresh of every thread it names.
  Correction correct(const std::vector<std::int64_t>& messages, Triage label, bool always = false,
                     std::int64_t now = kNow) {
    Correction out;
    auto done = db_.write([&](WriteTx& tx) -> Status {
      tx.now = now;
      // A set, so several messages of one thread count as one corrected thread when learning runs.
      std::set<std::int64_t> corrected;
      for (std::int64_t m : messages) {
        auto thread = messages::thread_of(tx.conn, m);
        // A failed lookup and an unknown message both end the write with "not found", before this
        // message's row is changed.
        if (!thread || !*thread) return std::unexpected(CoreError::not_found());
        corrected.insert(**thread);
        // The earlier row must be read before save_triage replaces it. Afterwards the inverse is
        // the one place here that still holds the overridden decision, which learning needs for
        // its counts.
        auto prior = triage::load_triage(tx.conn, m);
        if (!prior) return std::unexpected(prior.error());
        out.inverse.messages.emplace(m, SplitInverse{*prior, std::nullopt});
        if (auto saved = triage::save_triage(tx.conn, m, triage::certain_row(now, label, "user", "")); !saved)
          return saved;
        out.refresh.insert(**thread);
      }
      // Learning runs after the user rows are saved and may add re-decided messages to the inverse
      // and their threads to refresh.
      if (auto learnt = triage::learn_correction(tx, corrected, label, always, out.inverse, out.refresh); !learnt)
        return learnt;
      // Has to follow learning, since refresh can have grown there. Refreshing earlier would leave
      // the splits of re-decided threads stale.
      for (std::int64_t t : out.refresh) {
        if (auto ok = aggregate::refresh_thread(tx, t); !ok) return ok;
      }
      return {};
    });
    // An EXPECT is used because an ASSERT cannot return from a function with a result. The message
    // is evaluated on failure alone, so error() is not touched after a success.
    EXPECT_TRUE(done) << done.error().message;
    return out;
  }
};

// The older message carries the user's label, and the newer one in the same thread takes it over
// with source "pin". Routing by pin adds nothing to the statistics.
TEST_F(TriageDecision, ANewMessageFollowsTheUsersSplitOfItsThreadAsAPin) {
  const std::int64_t first = mail("a1", "ann@acme.io", "t", {"INBOX"}, 5000);
  put_row(first, "read", "user");
  const std::int64_t second = mail("a2", "ann@acme.io", "t");
  remember("sender", "ann@acme.io", "act", 3);  // memory and a rule would say act; the pin comes first
  add_rule(R"({"from_domain":"acme.io"})", "act");
  ASSERT_TRUE(body_arrives(second));
  EXPECT_EQ(row(second), "read|pin|pin|pin");
  EXPECT_TRUE(triage_queued(second));  // the model may still move a pin towards action
  EXPECT_TRUE(stats().empty());
  EXPECT_EQ(split(second), "read");
  expect_index_consistent();
}

// Two enabled rules match: the domain rule says read, the later subject rule says discard, and the
// higher id wins. The disabled rule and the one for another domain are newer still, so picking the
// newest rule without checking either condition would fail here.
TEST_F(TriageDecision, TheNewestMatchingRuleDecidesBeforeMemory) {
  remember("sender", "ann@acme.io", "act", 2);
  add_rule(R"({"from_domain":"acme.io"})", "read");
  const std::int64_t newest = add_rule(R"({"subject_contains":"invoice"})", "discard");
  add_rule(R"({"from_domain":"acme.io"})", "decide", false);  // disabled
  add_rule(R"({"from_domain":"other.io"})", "decide");         // no match
  const std::int64_t id = mail("a1", "ann@acme.io", "Invoice 7");
  ASSERT_TRUE(body_arrives(id));
  // The reason is itself "rule|" plus the rule id, which is why this line has five fields.
  EXPECT_EQ(row(id), "discard|rule|rule|rule|" + s(newest));
  EXPECT_FALSE(triage_queued(id));
  EXPECT_EQ(split(id), "discard");
  EXPECT_EQ(stats(), std::vector<std::string>{"discard|1|0|0"});

  // An unknown message id is a successful read with no match, not an error.
  auto none = db_.read([&](db::Connection& c) { return triage::match_rules(c, id + 100); });
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_EQ(*none, std::nullopt);
}

// The sender row is decisive with a count of 2, yet the domain row wins with a count of 1 because
// it is marked always. The reason records the scope and kind that decided.
TEST_F(TriageDecision, LearntMemoryDecidesANewMessageAndCountsIt) {
  remember("sender", "ann@acme.io", "act", 2);
  remember("domain", "acme.io", "discard", 1, true);  // "always" wins over a plain count
  const std::int64_t id = mail("a1", "ann@acme.io", "t");
  ASSERT_TRUE(body_arrives(id));
  EXPECT_EQ(row(id), "discard|memory|memory|memory|domain|always");
  EXPECT_FALSE(triage_queued(id));
  EXPECT_EQ(split(id), "discard");
  EXPECT_EQ(stats(), std::vector<std::string>{"discard|1|0|0"});
  // SQLite turns the real value into "1.0" when joining it to text, so time and confidence can be
  // checked as one string.
  EXPECT_EQ(db_.text_of("SELECT decided_at || '|' || confidence FROM triage WHERE message_id = " + s(id)),
            s(kNow) + "|1.0");
}

// Three ways to get no new decision: memory below its threshold, a message that is not the newest
// of its thread, and a message that already has a row.
TEST_F(TriageDecision, NothingIsDecidedWithoutAVerdictForAnOlderMessageOrOverAnExistingRow) {
  remember("sender", "ann@acme.io", "act", 1);  // one correction does not decide yet
  const std::int64_t undecided = mail("u", "ann@acme.io", "t1");
  ASSERT_TRUE(body_arrives(undecided));
  EXPECT_EQ(row(undecided), "none");
  EXPECT_TRUE(triage_queued(undecided));

  remember("sender", "bob@acme.io", "act", 2);
  const std::int64_t newer = mail("n", "bob@acme.io", "t2", {"INBOX"}, 1000);
  // Bob's count of 2 would decide this message, but it is nine days old and the other one in its
  // thread is one second old, so it stays without a row.
  const std::int64_t late = mail("l", "bob@acme.io", "t2", {"INBOX"}, 9 * kDay);  // arrives after its reply
  ASSERT_TRUE(body_arrives(late));
  EXPECT_EQ(row(late), "none");

  put_row(newer, "decide", "model");
  ASSERT_TRUE(body_arrives(newer));
  EXPECT_EQ(row(newer), "decide|model|model|NULL");
  EXPECT_TRUE(stats().empty());
}

// Each case plants one earlier decision, corrects it to read, and compares counters and memory.
// Overriding a model or rule label adds one to moved under the old label, and leaving discard adds
// one to rescued as well. Agreeing with the model, or correcting a pin, changes no counter but
// still teaches sender and domain.
TEST_F(TriageDecision, CorrectionsCountWhatTheOverriddenDecisionGotWrong) {
  struct Case {
    const char* name;
    const char* prior_source;  // nullptr: no row
    const char* prior_label;
    bool always;
    std::vector<std::string> stats;
    std::vector<std::string> memory;
  };
  const std::string a = "ann@acme.io";
  const std::vector<Case> cases = {
      {"model put it in discard", "model", "discard", false, {"discard|0|1|1"},
       {"domain|acme.io|read|1|0", "sender|" + a + "|read|1|0"}},
      {"rule put it in act", "rule", "act", false, {"act|0|1|0"},
       {"domain|acme.io|read|1|0", "sender|" + a + "|read|1|0"}},
      {"model already said read", "model", "read", false, {}, {"domain|acme.io|read|1|0", "sender|" + a + "|read|1|0"}},
      {"no decision yet", nullptr, "", false, {}, {"domain|acme.io|read|1|0", "sender|" + a + "|read|1|0"}},
      {"a pin", "pin", "read", false, {}, {"domain|acme.io|read|1|0", "sender|" + a + "|read|1|0"}},
      {"the user's own split again", "user", "read", false, {}, {}},
      {"the user's own split, always", "user", "read", true, {}, {"sender|" + a + "|read|1|1"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The cases share one sender, so memory and counters must be emptied or the counts would carry
    // over. Each case also gets its own thread, which keeps the user rows of earlier cases apart.
    db_.exec("DELETE FROM triage_memory; DELETE FROM triage_stat;");
    const std::string t = "t" + s(++n);
    const std::int64_t id = mail(t, a, t);
    if (c.prior_source) put_row(id, c.prior_label, c.prior_source);
    Correction got = correct({id}, Triage::read, c.always);
    EXPECT_EQ(stats(), c.stats) << c.name;
    EXPECT_EQ(memory(), c.memory) << c.name;
    // The inverse holds one statistics entry for each counter row that the correction touched.
    EXPECT_EQ(got.inverse.stats.size(), c.stats.size()) << c.name;
  }
}

// One sender has threads in many states, and two corrections to act are applied. The first brings
// the count to 1 and changes no other thread; the second brings it to 2 and re-decides the
// undecided and the model-decided inbox threads. Rows from rules, pins and the user hold, as do
// archived threads and other senders.
TEST_F(TriageDecision, ASecondCorrectionMakesTheSenderDecisiveAndReDecidesTheirOtherInboxThreads) {
  const std::string a = "ann@gmail.com";  // a public domain: only the sender is learnt
  const std::int64_t first = mail("c1", a, "c1");
  const std::int64_t second = mail("c2", a, "c2");
  const std::int64_t modelled = mail("m", a, "m");
  put_row(modelled, "read", "model");
  const std::int64_t fresh = mail("f", a, "f");
  const std::int64_t remembered = mail("r", a, "r");
  put_row(remembered, "act", "memory");
  const std::int64_t ruled = mail("ru", a, "ru");
  put_row(ruled, "discard", "rule");
  const std::int64_t pinned = mail("p", a, "p");
  put_row(pinned, "read", "pin");
  const std::int64_t labelled_old = mail("u1", a, "u", {"INBOX"}, 9000);
  put_row(labelled_old, "decide", "user");
  const std::int64_t labelled_new = mail("u2", a, "u");
  const std::int64_t archived = mail("z", a, "z", {"ARCHIVE"});
  const std::int64_t stranger = mail("s", "bob@gmail.com", "s");

  Correction once = correct({first}, Triage::act);
  // With a count of 1 the sender is not decisive, so the corrected thread is the only one to
  // refresh.
  EXPECT_EQ(once.refresh, std::set<std::int64_t>{thread_of(first)});
  EXPECT_EQ(row(modelled), "read|model|model|NULL");

  Correction twice = correct({second}, Triage::act, false, kNow + 10);
  EXPECT_EQ(memory(), std::vector<std::string>{"sender|" + a + "|act|2|0"});
  const std::string by_memory = "act|memory|memory|memory|sender|learned";
  EXPECT_EQ(row(modelled), by_memory);
  EXPECT_EQ(row(fresh), by_memory);
  // The NULL reason of the planted row is the proof: a rewrite would have stored "sender|learned".
  EXPECT_EQ(row(remembered), "act|memory|memory|NULL");  // already there: not rewritten
  EXPECT_EQ(row(ruled), "discard|rule|rule|NULL");
  EXPECT_EQ(row(pinned), "read|pin|pin|NULL");
  // The user's label sits on an older message of this thread, and that is enough to keep its
  // newest message from being re-decided.
  EXPECT_EQ(row(labelled_new), "none");
  EXPECT_EQ(row(archived), "none");
  EXPECT_EQ(row(stranger), "none");
  EXPECT_EQ(split(modelled), "act");
  EXPECT_EQ(split(fresh), "act");
  EXPECT_EQ(twice.refresh, (std::set<std::int64_t>{thread_of(second), thread_of(modelled), thread_of(fresh)}));

  // Only the undecided message counts as routed; the model's decision moves without counting.
  EXPECT_EQ(stats(), std::vector<std::string>{"act|1|0|0"});
  EXPECT_EQ(twice.inverse.stats.size(), 1u);
  // An entry with an empty triage value says the message had no row before, which differs from
  // having no entry. The model's message keeps its old row, the fresh one records that there was
  // none.
  ASSERT_TRUE(twice.inverse.messages.contains(modelled));
  EXPECT_EQ(twice.inverse.messages.at(modelled).triage->source, "model");
  ASSERT_TRUE(twice.inverse.messages.contains(fresh));
  EXPECT_EQ(twice.inverse.messages.at(fresh).triage, std::nullopt);
  EXPECT_EQ(twice.inverse.memory.size(), 1u);
  expect_index_consistent();
}

// A domain's count grows with different senders, not with repeated corrections of one. Ann's two
// corrections give sender 2 and domain 1; Bob's first gives domain 2, which decides Cy's message
// although Cy was never corrected. Cy's mixed-case address must still match the stored lower-case
// domain.
TEST_F(TriageDecision, TwoSendersOfADomainMakeTheDomainDecisiveForEveryContactOfIt) {
  const std::int64_t ann1 = mail("a1", "ann@acme.io", "a1");
  const std::int64_t ann2 = mail("a2", "ann@acme.io", "a2");
  const std::int64_t bob = mail("b", "bob@acme.io", "b");
  const std::int64_t cy = mail("c", "Cy@ACME.io", "c");
  const std::int64_t other = mail("o", "dee@other.io", "o");

  correct({ann1}, Triage::act);
  correct({ann2}, Triage::act);  // the same sender again: the domain is counted once
  EXPECT_EQ(memory(), (std::vector<std::string>{"domain|acme.io|act|1|0", "sender|ann@acme.io|act|2|0"}));
  EXPECT_EQ(row(cy), "none");

  Correction got = correct({bob}, Triage::act);
  EXPECT_EQ(memory(), (std::vector<std::string>{"domain|acme.io|act|2|0", "sender|ann@acme.io|act|2|0",
                                                "sender|bob@acme.io|act|1|0"}));
  EXPECT_EQ(row(cy), "act|memory|memory|memory|domain|learned");
  EXPECT_EQ(row(other), "none");
  EXPECT_TRUE(got.refresh.contains(thread_of(cy)));
  EXPECT_EQ(split(cy), "act");
}

// Ages 10, 100 and 5000 fix the expected order, and the thread in the trash is left out.
TEST_F(TriageDecision, RelatedThreadsAreTheNewestInboxThreadsOfTheContacts) {
  const std::int64_t old_one = mail("o", "ann@acme.io", "t1", {"INBOX"}, 5000);
  const std::int64_t new_one = mail("n", "ann@acme.io", "t2", {"INBOX"}, 10);
  mail("x", "ann@acme.io", "t3", {"TRASH"});
  const std::int64_t by_domain = mail("d", "cy@Acme.IO", "t4", {"INBOX"}, 100);
  const auto contact = db_.int_of("SELECT from_contact_id FROM message WHERE id = " + s(old_one));
  ASSERT_TRUE(contact);
  RelatedSenders related;
  related.contacts.insert(*contact);
  auto got = db_.read([&](db::Connection& c) { return triage::related_inbox_threads(c, related); });
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, (std::vector<std::int64_t>{thread_of(new_one), thread_of(old_one)}));
  // The domain is given in other letter case than the address. Ann's threads now match both by
  // contact and by domain, and still appear once each.
  related.domains.emplace(account_, "ACME.io");
  got = db_.read([&](db::Connection& c) { return triage::related_inbox_threads(c, related); });
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, (std::vector<std::int64_t>{thread_of(new_one), thread_of(by_domain), thread_of(old_one)}));
  // With no contacts and no domains the result is empty, not the whole inbox.
  auto none = db_.read([&](db::Connection& c) { return triage::related_inbox_threads(c, RelatedSenders{}); });
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// The model row has the latest time, 99, and is still ignored, because user rows alone count.
// Among those the later decided_at wins, and the message id breaks a tie.
TEST_F(TriageDecision, TheLastUserLabelIsTheNewestUserRowOfTheThread) {
  const std::int64_t a = mail("a", "ann@acme.io", "t", {"INBOX"}, 3000);
  const std::int64_t b = mail("b", "ann@acme.io", "t", {"INBOX"}, 2000);
  const std::int64_t c = mail("c", "ann@acme.io", "t", {"INBOX"}, 1000);
  const std::int64_t thread = thread_of(a);
  auto label = [&] {
    auto got = db_.read([&](db::Connection& conn) { return triage::last_user_label(conn, thread); });
    EXPECT_TRUE(got) << got.error().message;
    return got.value_or(std::nullopt);
  };
  EXPECT_EQ(label(), std::nullopt);
  put_row(c, "act", "model", 99);
  EXPECT_EQ(label(), std::nullopt);
  put_row(a, "read", "user", 50);
  put_row(b, "discard", "user", 50);  // same time: the higher message id wins
  EXPECT_EQ(label(), std::optional<Triage>(b > a ? Triage::discard : Triage::read));
  // Moving this row from 50 to 60 puts it ahead of the other user row, so the time now outranks
  // the message id.
  db_.exec("UPDATE triage SET decided_at = 60 WHERE message_id = " + s(a));
  EXPECT_EQ(label(), std::optional<Triage>(Triage::read));
}

}  // namespace
}  // namespace velmorant
