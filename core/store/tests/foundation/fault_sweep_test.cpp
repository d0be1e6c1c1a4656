// The main writer jobs under a fault at every SQLite call they make: each failure leaves every
// table as it was and the model's invariants holding (support/fault_sweep.hpp).
#include "support/fault_sweep.hpp"

#ifdef VELMORANT_FAULT_INJECTION

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "velmorant/store/ai/ai_work_queue.hpp"
#include "velmorant/store/content/attachments.hpp"
#include "velmorant/store/content/blob_jobs.hpp"
#include "velmorant/store/content/bodies.hpp"
#include "velmorant/store/ai/embedding_store.hpp"
#include "velmorant/store/sync/folder_changes.hpp"
#include "velmorant/store/accounts/label_edit.hpp"
#include "velmorant/store/rules/rule_reroute.hpp"
#include "velmorant/store/threads/store_lookups.hpp"
#include "velmorant/store/ai/summary.hpp"
#include "velmorant/store/triage/triage_decision.hpp"
#include "velmorant/store/triage/triage_rows.hpp"

namespace velmorant {
namespace {

using mail_testing::FaultJob;
using mail_testing::MailFixture;
using mail_testing::message;

constexpr std::int64_t kT0 = 1'690'000'000'000;
constexpr std::int64_t kNow = 1'700'000'000'000;  // the test store's clock

std::string s(std::int64_t v) { return std::to_string(v); }

class FaultSweep : public MailFixture {
 protected:
  void sweep(const FaultJob& job, mail_testing::SweepOptions options = {}) {
    ASSERT_TRUE(index_disagreements(db_).empty());
    const mail_testing::SweepResult got = mail_testing::sweep_faults(db_, job, options);
    for (const std::string& p : got.problems) ADD_FAILURE() << p;
    EXPECT_GT(got.faulted_runs, 0u);
    RecordProperty("calls", static_cast<int>(got.calls));
    for (const std::string& sql : got.passed_over) ADD_FAILURE() << "the job passed over a failure of: " << sql;
  }

  // A message from `sender` in Inbox with a complete body, in a thread of its own.
  std::int64_t mail(const std::string& remote, const std::string& sender, std::int64_t age = 1000) {
    RemoteMessage m = message(remote, kNow - age, "Subject " + remote);
    m.sender = MailAddress{sender, std::nullopt};
    m.message_id = "<" + remote + "@x>";
    m.provider_thread_id = remote;
    const std::int64_t id = insert(m).message_id;
    db_.exec("UPDATE message SET body_state = 2 WHERE id = " + s(id));
    return id;
  }
  void decide(std::int64_t message_id, const std::string& source, const std::string& label,
              const std::string& reason = "NULL") {
    db_.exec("INSERT OR REPLACE INTO triage(message_id, label, confidence, source, model_ver, decided_at, reason)"
             " VALUES (" + s(message_id) + ", '" + label + "', 1.0, '" + source + "', '" + source + "', 5, " +
             reason + ")");
  }
  std::int64_t add_rule(const std::string& spec, const std::string& route) {
    db_.exec("INSERT INTO rule(account_id, kind, spec, action, enabled) VALUES (" + s(account_) + ", 'written', '" +
             spec + "', '" + route + "', 1)");
    return db_.int_of("SELECT max(id) FROM rule").value_or(-1);
  }
  std::int64_t add_attachment(std::int64_t message_id, const std::string& remote) {
    auto st = db_.write([&](WriteTx& tx) {
      return messages::apply_attachments(
          tx.conn, message_id, {RemoteAttachment{remote, remote + ".pdf", "application/pdf", 10, std::nullopt, false}});
    });
    EXPECT_TRUE(st);
    return count("SELECT id FROM attachment WHERE remote_id = '" + remote + "'");
  }

  // What the correction writer does (see triage_decision_test.cpp): the user's rows, learning,
  // then the refresh of every thread it names.
  static Status correct(WriteTx& tx, const std::vector<std::int64_t>& messages, Triage label) {
    CorrectionInverse inverse;
    std::set<std::int64_t> corrected, refresh;
    for (std::int64_t m : messages) {
      auto thread = messages::thread_of(tx.conn, m);
      if (!thread) return std::unexpected(thread.error());
      if (!*thread) return std::unexpected(CoreError::not_found());
      corrected.insert(**thread);
      auto prior = triage::load_triage(tx.conn, m);
      if (!prior) return std::unexpected(prior.error());
      inverse.messages.emplace(m, SplitInverse{*prior, std::nullopt});
      if (auto saved = triage::save_triage(tx.conn, m, triage::certain_row(tx.now, label, "user", "")); !saved)
        return saved;
      refresh.insert(**thread);
    }
    if (auto learnt = triage::learn_correction(tx, corrected, label, false, inverse, refresh); !learnt) return learnt;
    for (std::int64_t t : refresh) {
      if (auto ok = aggregate::refresh_thread(tx, t); !ok) return ok;
    }
    return {};
  }
};

TEST_F(FaultSweep, PageApply) {
  mail("old", "ann@x");
  mail("gone", "bob@x");
  FolderChanges page;
  page.account = account_;
  RemoteMessage root = message("root", kT0, "Budget");
  root.message_id = "<root@x>";
  root.text_body = "the numbers";
  root.labels = {"Work"};
  RemoteMessage reply = message("reply", kT0 + 1000, "Re: Budget", {"INBOX", "ARCHIVE"});
  reply.message_id = "<reply@x>";
  reply.references = {"<root@x>"};
  reply.in_reply_to = "<root@x>";
  reply.read = true;
  page.messages = {root, reply};
  FlagChange f;
  f.remote_id = "old";
  f.read = true;
  page.flag_changes = {f};
  page.removed = {"gone"};
  page.cursor = FeedCursor{"feed", "42"};
  sweep([&](WriteTx& tx) { return apply::apply_folder_changes(tx, page); });
}

TEST_F(FaultSweep, Insert) {
  insert(mail_testing::conversation_message("root", kT0));
  insert(mail_testing::conversation_message("other", kT0 + 5));
  sweep([&](WriteTx& tx) -> Status {
    std::set<std::int64_t> touched;
    RemoteMessage m = mail_testing::conversation_message("late", kT0 + 10, {"INBOX", "Work"});
    m.labels = {"A"};
    auto r = threading::insert_message(tx, account_, multi_, hint_, m, touched);
    if (!r) return std::unexpected(r.error());
    for (std::int64_t t : touched) {
      if (auto ok = aggregate::refresh_thread(tx, t); !ok) return ok;
    }
    return {};
  });
}

TEST_F(FaultSweep, BodyStore) {
  mail("m1", "ann@x");
  StoredBody body;
  body.remote_id = "m1";
  body.html = "<p>Hello there</p>";
  body.text = "Hello there, the plan is ready.";
  body.headers.to = {{"me@example.com", std::string("Me")}};
  body.headers.list_id = "Team <team.x>";
  body.attachments = {RemoteAttachment{"a1", "plan.pdf", "application/pdf", 10, std::nullopt, false}};
  sweep([&](WriteTx& tx) -> Status {
    auto stored = set_body(tx, account_, body);
    if (!stored) return std::unexpected(stored.error());
    return {};
  });
}

TEST_F(FaultSweep, LabelEdit) {
  const std::int64_t label = db_.add_label(account_, "local", std::nullopt, "Mine", 1);
  for (const char* remote : {"a", "b"}) {
    const std::int64_t id = mail(remote, "ann@x");
    db_.exec("INSERT INTO message_label(message_id, label_id) VALUES (" + s(id) + ", " + s(label) + ")");
    change("", {thread_of(id)});
  }
  sweep(
      [&](WriteTx& tx) -> Status {
        if (auto queued = outbox::enqueue_label_op(tx, account_, LabelOp{LabelOp::Delete{label}}); !queued)
          return queued;
        return labels::delete_label_rows(tx, label);
      },
      {.repeatable = false});  // the queued change has a random client id
}

TEST_F(FaultSweep, TriageCorrection) {
  const std::string ann = "ann@gmail.com";
  const std::int64_t first = mail("c1", ann);
  const std::int64_t second = mail("c2", ann);
  decide(mail("m", ann), "model", "read");
  mail("f", ann);
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return correct(tx, {first}, Triage::act); }));
  // The second correction makes the sender decisive and re-decides their other Inbox threads.
  sweep([&](WriteTx& tx) { return correct(tx, {second}, Triage::act); });
  EXPECT_EQ(count("SELECT count(*) FROM triage WHERE source = 'memory'"), 2);
}

TEST_F(FaultSweep, RulePassPage) {
  const std::int64_t rule = add_rule(R"({"from_domain":"shop.example"})", "read");
  mail("fresh", "ann@shop.example");
  decide(mail("modelled", "bob@shop.example"), "model", "act");
  decide(mail("unmatched", "fay@other.example"), "rule", "read", "'rule|" + s(rule + 50) + "'");
  auto rules = read::enabled_rules(db_.store(), account_);
  ASSERT_TRUE(rules);
  auto page = db_.read([&](db::Connection& c) { return queries::inbox_threads_for_rules(c, account_, *rules, 0); });
  ASSERT_TRUE(page);
  ASSERT_EQ(page->decisions.size(), 3u);
  ASSERT_FALSE(page->decisions.back().route.has_value());  // the rule decision is cleared
  sweep([&](WriteTx& tx) { return jobs::apply_rule_decisions(tx, page->decisions); });
  EXPECT_EQ(count("SELECT count(*) FROM triage WHERE source = 'rule'"), 2);
}

TEST_F(FaultSweep, BlobRecord) {
  const std::int64_t m = mail("m1", "ann@x");
  const std::int64_t a1 = add_attachment(m, "a1");
  const std::string digest(64, 'a');
  sweep([&](WriteTx& tx) -> Status {
    auto kept = jobs::record_blob(tx, a1, "m1", "a1", digest, 9);
    if (!kept) return std::unexpected(kept.error());
    return {};
  });
  EXPECT_EQ(db_.text_of("SELECT sha256 FROM attachment WHERE id = " + s(a1)), digest);
}

TEST_F(FaultSweep, AccountRemoval) {
  const std::int64_t m = mail("m1", "ann@x");
  mail("m2", "bob@x");
  add_attachment(m, "a1");
  db_.add_label(account_, "local", std::nullopt, "Mine", 1);
  sweep([&](WriteTx& tx) -> Status {
    auto digests = jobs::remove_account(tx, account_, true);
    if (!digests) return std::unexpected(digests.error());
    return {};
  });
  EXPECT_EQ(count("SELECT count(*) FROM account"), 0);
}

TEST_F(FaultSweep, VectorStore) {
  const std::int64_t m = mail("m1", "ann@x");
  auto model = db_.write([](WriteTx& tx) { return embeddings::register_model(tx, "model", "1", "cpu", 768); });
  ASSERT_TRUE(model);
  std::vector<float> first(768, 0.25f), second(768, -0.5f);
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return embeddings::store_vector(tx, m, *model, first); }));
  // Replacing the vector touches the vector table's own storage as well as the queue.
  sweep([&](WriteTx& tx) { return embeddings::store_vector(tx, m, *model, second); });
}

TEST_F(FaultSweep, SummarySave) {
  const std::int64_t m = mail("m1", "ann@x");
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return ai_work::enqueue_for_body(tx, m); }));
  sweep([&](WriteTx& tx) {
    return summary::save_summary(tx, m, "Ann sends the plan.", LangGroup::latin, "model-a", "summary-v1", "hash");
  });
}

}  // namespace
}  // namespace velmorant

#endif
