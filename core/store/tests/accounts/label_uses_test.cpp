/*
 * Checks two lookups made for lists of threads: how many of the given threads show each label, and
 * what triage decided about a thread. Labels come into being by inserting messages that carry
 * them, and triage rows are written with plain SQL. Unknown threads give an empty answer in both
 * lookups and not an error.
 */
#include "velmorant/store/accounts/label_uses.hpp"

#include <gtest/gtest.h>

#include "support/mail_fixture.hpp"

namespace velmorant {
namespace {

using mail_testing::message;
using mail_testing::MailFixture;

constexpr std::int64_t kT0 = 1'700'000'000'000;

class LabelUses : public MailFixture {
 protected:
  std::int64_t add_thread(const std::string& remote_id, std::vector<std::string> labels) {
    RemoteMessage m = message(remote_id, kT0, "Subject " + remote_id);
    m.labels = std::move(labels);
    return thread_of(insert(m).message_id);
  }
  // Throws if no inserted message brought the label, which ends the test at the cause.
  std::int64_t label(const std::string& remote_id) {
    return db_.int_of("SELECT id FROM label WHERE remote_id = '" + remote_id + "'").value();
  }
};

TEST_F(LabelUses, CountsTheThreadsShowingEachLabel) {
  const std::int64_t a = add_thread("a", {"Five"});
  const std::int64_t b = add_thread("b", {"Five"});
  const std::int64_t c = add_thread("c", {"Five", "Nine"});
  const std::int64_t bare = add_thread("d", {});
  const std::int64_t five = label("Five"), nine = label("Nine");
  using Uses = std::vector<std::pair<std::int64_t, std::uint32_t>>;
  struct Case {
    const char* name;
    std::vector<std::int64_t> threads;
    Uses uses;
  };
  // Each entry of the list is counted, so naming c twice gives 2 for both of its labels. Labels
  // with no use are left out instead of listed with 0.
  const Case cases[] = {
      {"three threads", {a, b, c}, {{five, 3}, {nine, 1}}},
      {"one thread twice", {c, c}, {{five, 2}, {nine, 2}}},
      {"no labels and unknown threads", {bare, 4242}, {}},
      {"nothing asked", {}, {}},
  };
  for (const Case& k : cases) {
    auto got = db_.read([&](db::Connection& conn) { return read::label_uses(conn, k.threads); });
    ASSERT_TRUE(got) << k.name;
    EXPECT_EQ(*got, k.uses) << k.name;
  }
}

TEST_F(LabelUses, TriageDecisionOfTheDecidingMessage) {
  const std::int64_t t = add_thread("a", {});
  // The decision is stored for a message, and the thread's last message is the one looked up.
  const std::int64_t msg = db_.int_of("SELECT last_msg_id FROM thread WHERE id = " + std::to_string(t)).value();
  auto decision = [&] {
    auto got = db_.read([&](db::Connection& conn) { return read::thread_triage_decision(conn, t); });
    EXPECT_TRUE(got);
    // The fallback makes a failed read look like "no decision", which is why the check before it
    // is needed.
    return got.value_or(std::nullopt);
  };
  EXPECT_EQ(decision(), std::nullopt);  // never decided
  db_.exec("INSERT INTO triage(message_id, label, confidence, source, model_ver, decided_at, reason) VALUES (" +
           std::to_string(msg) + ", 'Later', 0.4, 'rule', 'rule', 0, 'rule|4')");
  // The text 'Later' isn't taken for a known label and reads as unsure. Confidence stays 0.4 when
  // the label becomes 'read' below, so low confidence alone doesn't give unsure.
  EXPECT_EQ(decision(), (ThreadTriageDecision{"rule", "rule|4", Triage::unsure}));
  db_.exec("UPDATE triage SET label = 'read', reason = NULL, source = 'model'");
  EXPECT_EQ(decision(), (ThreadTriageDecision{"model", std::nullopt, Triage::read}));
  auto unknown = db_.read([&](db::Connection& conn) { return read::thread_triage_decision(conn, 4242); });
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, std::nullopt);
}

}  // namespace
}  // namespace velmorant
