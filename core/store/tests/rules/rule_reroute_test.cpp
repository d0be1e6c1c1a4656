/*
 * Checks how an account's rules are applied to mail already in the Inbox. Reading and writing are
 * separate steps: a page query proposes decisions for up to 200 threads, and a write job carries
 * them out, looking again at each message because its decision may have changed in between. A
 * proposed decision either routes the message by a rule or, when it holds no route, withdraws an
 * outdated rule decision and queues the message for triage again. The tests compare triage rows
 * before and after, along with the thread's split, the work queue and the statistics.
 */
#include "velmorant/store/rules/rule_reroute.hpp"

#include <gtest/gtest.h>

#include "support/mail_fixture.hpp"
#include "velmorant/store/foundation/store.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;

std::string s(std::int64_t v) { return std::to_string(v); }

class RuleReroute : public MailFixture {
 protected:
  // One Inbox message with a complete body, in a thread of its own.
  std::int64_t mail(const std::string& from, bool complete = true) {
    // The running number keeps remote ids and Message-IDs unique: the first mail is "r1" with
    // "<m1@x>". Reusing an id could merge two messages that a test needs in separate threads.
    RemoteMessage m = mail_testing::message("r" + s(seq_ + 1), 1001 + seq_);
    ++seq_;
    m.sender = MailAddress{from, std::nullopt};
    m.message_id = "<m" + s(seq_) + "@x>";
    const std::int64_t id = insert(m).message_id;
    // State 2 marks the body as complete. Rules leave other messages alone, so with complete set
    // to false the message must stay undecided.
    if (complete) db_.exec("UPDATE message SET body_state = 2 WHERE id = " + s(id));
    return id;
  }
  // A reply in the same thread as `parent`.
  std::int64_t reply(std::int64_t parent, const std::string& from) {
    RemoteMessage m = mail_testing::message("r" + s(seq_ + 1), 1001 + seq_);
    ++seq_;
    m.sender = MailAddress{from, std::nullopt};
    // The parent must exist and have a stored Message-ID, as the optional is dereferenced
    // unchecked. The reply names that id in both header fields so that it joins the parent's
    // thread.
    const std::string ref = *db_.text_of("SELECT rfc_message_id FROM message WHERE id = " + s(parent));
    m.in_reply_to = ref;
    m.references = {ref};
    const std::int64_t id = insert(m).message_id;
    db_.exec("UPDATE message SET body_state = 2 WHERE id = " + s(id));
    return id;
  }
  // The reason is placed in the SQL as an expression, so a text needs its own quotes, as in
  // "'rule|7'", while NULL and blob literals go in bare. The fixed model version "m1" serves as a
  // marker: a row that still shows it was not rewritten by the rules.
  void decide(std::int64_t message, const std::string& source, const std::string& label = "act",
              const std::string& reason = "NULL") {
    db_.exec("INSERT OR REPLACE INTO triage(message_id, label, confidence, source, model_ver, decided_at, reason)"
             " VALUES (" + s(message) + ", '" + label + "', 0.5, '" + source + "', 'm1', 5, " + reason + ")");
  }
  std::int64_t rule(const std::string& spec, const std::string& action, bool enabled = true) {
    db_.exec("INSERT INTO rule(account_id, kind, spec, action, enabled) VALUES (" + s(account_) + ", 'written', '" +
             spec + "', '" + action + "', " + (enabled ? "1" : "0") + ")");
    // The highest id is the row just inserted. Tests rely on later rules having higher ids, since
    // that is what makes them newer.
    return *db_.int_of("SELECT max(id) FROM rule");
  }
  // "label|source|model_ver|reason" of the message's triage row, or "" when none.
  std::string row(std::int64_t message) {
    // The reason itself contains the separator, so a message routed to "read" by rule 7 comes out
    // as "read|rule|rule|rule|7": label, source, model version, then the reason "rule|7".
    auto rows = db_.rows_of("SELECT label, source, model_ver, coalesce(reason, '-') FROM triage WHERE message_id = " +
                            s(message));
    return rows.empty() ? "" : rows.front();
  }
  std::string split_of(std::int64_t message) {
    return db_.text_of("SELECT split FROM thread WHERE id = " + s(thread_of(message))).value_or("?");
  }
  Result<std::uint64_t> apply() { return rules::apply_rules_to_inbox(db_.store(), account_); }
  // Performs only the reading half, so tests can look at the proposed decisions before anything is
  // written. The argument is the last thread already seen; 0 starts from the beginning.
  Result<RulePage> page(std::int64_t after) {
    auto rules = read::enabled_rules(db_.store(), account_);
    if (!rules) return std::unexpected(rules.error());
    return db_.read([&](db::Connection& c) { return queries::inbox_threads_for_rules(c, account_, *rules, after); });
  }
  int seq_ = 0;
};

constexpr const char* kShop = R"({"from_domain":"shop.example"})";

TEST_F(RuleReroute, RoutesMatchingThreadsAndLeavesUserDecisionsAndPins) {
  const std::int64_t r = rule(kShop, "read");
  const std::int64_t fresh = mail("ann@shop.example");                 // no decision yet
  const std::int64_t by_model = mail("bob@shop.example");              // the model decided
  decide(by_model, "model", "act");
  const std::int64_t by_user = mail("cat@shop.example");               // the user decided
  decide(by_user, "user", "act");
  const std::int64_t pinned_root = mail("dan@shop.example");           // a pin elsewhere in the thread
  // The pin sits on the root only. The reply matches the rule and has no decision of its own, so
  // it stays untouched only if the pin protects the whole thread.
  const std::int64_t pinned_reply = reply(pinned_root, "dan@shop.example");
  decide(pinned_root, "pin", "act");
  const std::int64_t partial = mail("eve@shop.example", /*complete=*/false);
  const std::int64_t unmatched = mail("fay@other.example");            // decided by the model, no rule
  decide(unmatched, "model", "decide");
  const std::int64_t already = mail("gus@shop.example");               // already where the rule puts it
  decide(already, "rule", "read", "'rule|" + s(r) + "'");
  // Stands for work queued before the rule existed.
  db_.exec("INSERT INTO ai_work(message_id, task, lane, received_at) VALUES (" + s(fresh) + ", 'triage', 1, 0)");

  auto n = apply();
  ASSERT_TRUE(n.has_value()) << n.error().message;
  // Seven threads are set up but only two change: the undecided one and the one decided by the
  // model. The thread that already carries this rule's label and reason isn't written again and
  // isn't counted.
  EXPECT_EQ(*n, 2u);
  const std::string routed = "read|rule|rule|rule|" + s(r);
  EXPECT_EQ(row(fresh), routed);
  EXPECT_EQ(row(by_model), routed);
  EXPECT_EQ(row(by_user), "act|user|m1|-");
  EXPECT_EQ(row(pinned_root), "act|pin|m1|-");
  EXPECT_EQ(row(pinned_reply), "");
  EXPECT_EQ(row(partial), "");
  EXPECT_EQ(row(unmatched), "decide|model|m1|-");
  EXPECT_EQ(db_.rows_of("SELECT confidence, decided_at >= 1700000000000 FROM triage"
                        " WHERE message_id = " + s(fresh)),
            std::vector<std::string>{"1.0|1"});
  EXPECT_EQ(split_of(fresh), "read");
  EXPECT_EQ(split_of(by_model), "read");
  // The rule has decided: the queued triage task goes; only the new decision is counted.
  EXPECT_EQ(count("SELECT count(*) FROM ai_work WHERE task = 'triage' AND message_id = " + s(fresh)), 0);
  // Two messages were routed but one is counted, because the other already had a decision from the
  // model that was merely replaced.
  EXPECT_EQ(db_.rows_of("SELECT label, routed FROM triage_stat ORDER BY label"), std::vector<std::string>{"read|1"});
  expect_index_consistent();

  // A second run finds everything in place.
  auto again = apply();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, 0u);
}

TEST_F(RuleReroute, NewestMatchingRuleWinsAndStaleRuleDecisionsGoBackToTheQueue) {
  const std::int64_t old_rule = rule(kShop, "discard");
  const std::int64_t new_rule = rule(R"({"signal":"bulk_header"})", "act");
  const std::int64_t gone_rule = rule(R"({"from_address":"x@gone.example"})", "read", /*enabled=*/false);
  const std::int64_t both = mail("ann@shop.example");
  // Now both enabled rules match this message, and the newer one has to replace the older one's
  // decision.
  db_.exec("UPDATE message SET bulk_header = 1 WHERE id = " + s(both));
  decide(both, "rule", "discard", "'rule|" + s(old_rule) + "'");
  const std::int64_t older_only = mail("bob@shop.example");
  decide(older_only, "rule", "discard", "'rule|" + s(old_rule) + "'");
  const std::int64_t stale = mail("x@gone.example");
  decide(stale, "rule", "read", "'rule|" + s(gone_rule) + "'");
  const std::int64_t null_reason = mail("cat@shop.example");
  // The label already agrees with the old rule, but the missing reason doesn't say which rule
  // decided, so the row still has to be written anew.
  decide(null_reason, "rule", "discard");

  auto p = page(0);
  ASSERT_TRUE(p.has_value()) << p.error().message;
  // The message matched by the older rule alone is absent because its row is already right. The
  // entry without a route belongs to the disabled rule, whose earlier decision no longer has a
  // rule behind it.
  EXPECT_EQ(p->decisions, (std::vector<RuleDecision>{
                              {both, thread_of(both), RuleRoute{new_rule, Triage::act}},
                              {stale, thread_of(stale), std::nullopt},
                              {null_reason, thread_of(null_reason), RuleRoute{old_rule, Triage::discard}},
                          }));
  EXPECT_EQ(p->last_thread, thread_of(null_reason));

  auto n = apply();
  ASSERT_TRUE(n.has_value()) << n.error().message;
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(row(both), "act|rule|rule|rule|" + s(new_rule));
  // "m1" is still there, so the row was left alone and not rewritten with equal values.
  EXPECT_EQ(row(older_only), "discard|rule|m1|rule|" + s(old_rule));
  EXPECT_EQ(row(stale), "");
  // With its decision gone the thread falls back to "unsure" until triage, queued again below,
  // decides anew.
  EXPECT_EQ(split_of(stale), "unsure");
  EXPECT_EQ(count("SELECT count(*) FROM ai_work WHERE task = 'triage' AND message_id = " + s(stale)), 1);
  // Replacing an existing decision is not a new routed decision.
  EXPECT_EQ(count("SELECT count(*) FROM triage_stat"), 0);
  expect_index_consistent();
}

TEST_F(RuleReroute, PagesOfTwoHundredThreads) {
  rule(kShop, "read");
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 205; ++i) ids.push_back(mail("p" + s(i) + "@shop.example"));
  // Threads outside the Inbox are not visited.
  RemoteMessage archived = mail_testing::message("archived", 5, "Hi", {"ARCHIVE"});
  archived.sender = MailAddress{"z@shop.example", std::nullopt};
  const std::int64_t outside = insert(archived).message_id;
  db_.exec("UPDATE message SET body_state = 2 WHERE id = " + s(outside));

  auto first = page(0);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(first->decisions.size(), 200u);
  // The cursor is the 200th thread. The next page starts after it, so no thread is visited twice
  // and the remaining five follow.
  EXPECT_EQ(first->last_thread, thread_of(ids[199]));
  auto second = page(*first->last_thread);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->decisions.size(), 5u);
  EXPECT_EQ(second->last_thread, thread_of(ids[204]));
  auto end = page(*second->last_thread);
  ASSERT_TRUE(end.has_value());
  // Past the last thread the page equals a default one, with no decisions.
  EXPECT_EQ(*end, RulePage{});

  auto n = apply();
  ASSERT_TRUE(n.has_value()) << n.error().message;
  // 200 + 5 shows that applying the rules goes on beyond the first page and adds up the counts of
  // its pages.
  EXPECT_EQ(*n, 205u);
  EXPECT_EQ(count("SELECT count(*) FROM triage WHERE source = 'rule'"), 205);
  EXPECT_EQ(row(outside), "");
}

TEST_F(RuleReroute, TheJobRechecksAndRollsBackAsAWhole) {
  const std::int64_t r = rule(kShop, "read");
  const std::int64_t taken = mail("ann@shop.example");
  decide(taken, "user", "act");  // decided by the user after the page was read
  const std::int64_t moved_on = mail("bob@shop.example");
  decide(moved_on, "model", "decide");  // the rule decision to clear was replaced meanwhile
  const std::int64_t open = mail("cat@shop.example");

  auto ok = db_.write([&](WriteTx& tx) {
    // The page is built by hand to look like one read before the decisions changed. The job must
    // skip both entries without failing: a user's decision outranks a route, and only a decision
    // made by a rule may be withdrawn.
    const RuleDecision page[] = {{taken, thread_of(taken), RuleRoute{r, Triage::read}},
                                 {moved_on, thread_of(moved_on), std::nullopt}};
    return jobs::apply_rule_decisions(tx, page);
  });
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_EQ(row(taken), "act|user|m1|-");
  EXPECT_EQ(row(moved_on), "decide|model|m1|-");
  EXPECT_EQ(count("SELECT count(*) FROM ai_work WHERE message_id = " + s(moved_on)), 0);  // nothing queued again

  // A decision that cannot be written fails the job; the page's earlier decisions roll back.
  auto failed = db_.write([&](WriteTx& tx) {
    // The first entry could be written by itself; the second names a message that doesn't exist.
    // The empty row checked at the end shows that the first write was undone along with the failed
    // one.
    const RuleDecision page[] = {{open, thread_of(open), RuleRoute{r, Triage::read}},
                                 {424242, 424242, RuleRoute{r, Triage::read}}};
    return jobs::apply_rule_decisions(tx, page);
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is_store());
  EXPECT_EQ(row(open), "");
}

TEST_F(RuleReroute, AnUnreadableDecisionFailsThePage) {
  rule(kShop, "read");
  const std::int64_t first = mail("ann@shop.example");
  const std::int64_t second = mail("bob@shop.example");
  // The unreadable row belongs to the second thread, so the first has already been examined when
  // the page fails.
  decide(second, "rule", "read", "x'00'");  // a blob where a text is required
  auto n = apply();
  ASSERT_FALSE(n.has_value());
  EXPECT_TRUE(n.error().is_store());
  EXPECT_EQ(row(first), "");  // the page failed as a whole, so nothing was written
}

}  // namespace
}  // namespace velmorant
