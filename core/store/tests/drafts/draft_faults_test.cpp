// The draft jobs under a fault at every SQLite call they make: each failure leaves every table as
// it was (support/fault_sweep.hpp).
#include "support/fault_sweep.hpp"

#ifdef VELMORANT_FAULT_INJECTION

#include <gtest/gtest.h>

#include "drafts/draft_fixture.hpp"
#include "velmorant/store/drafts/draft_files.hpp"

namespace velmorant {
namespace {

using draft_testing::DraftFixture;

class DraftFaults : public DraftFixture {
 protected:
  void sweep(const mail_testing::FaultJob& job, bool repeatable) {
    const mail_testing::SweepResult got = mail_testing::sweep_faults(db_, job, {.repeatable = repeatable});
    for (const std::string& p : got.problems) ADD_FAILURE() << p;
    EXPECT_GT(got.faulted_runs, 0u);
    for (const std::string& sql : got.passed_over) ADD_FAILURE() << "the job passed over a failure of: " << sql;
  }
  static Status status_of(const Result<std::string>& r) {
    if (!r) return std::unexpected(r.error());
    return {};
  }
};

TEST_F(DraftFaults, OpenEditSendDiscardAndFinish) {
  sweep([&](WriteTx& tx) -> Status {
    auto id = drafts::open_draft(tx, ComposeSpec::reply(reply_, true));
    if (!id) return std::unexpected(id.error());
    return {};
  }, false);
  const std::int64_t id = open(ComposeSpec::reply(reply_, false));
  sweep([&](WriteTx& tx) { return drafts::save_edit(tx, id, edit_to("ann@x", "text")); }, false);
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return drafts::save_edit(tx, id, edit_to("ann@x", "text")); }));
  db_.exec("INSERT INTO blob(sha256, size, last_access) VALUES ('s', 1, 0)");
  sweep([&](WriteTx& tx) -> Status {
    auto file = drafts::add_attachment(tx, id, "s", "f.txt", std::nullopt, 1);
    if (!file) return std::unexpected(file.error());
    return {};
  }, true);
  sweep([&](WriteTx& tx) { return status_of(drafts::queue_send(tx, id, edit_to("ann@x"), true, 10000)); }, false);
  const std::int64_t other = open_new();
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return drafts::save_edit(tx, other, edit_to("b@x")); }));
  sweep([&](WriteTx& tx) { return status_of(drafts::discard_draft(tx, other)); }, false);

  // The send's last run committed: undo it under faults.
  const std::optional<std::string> token =
      db_.text_of("SELECT client_uuid FROM pending_mutation WHERE kind = 'draft_send' AND state = 'queued'");
  ASSERT_TRUE(token);
  sweep([&](WriteTx& tx) -> Status {
    auto undone = outbox::undo(tx, *token);
    if (!undone) return std::unexpected(undone.error());
    return {};
  }, false);
  ASSERT_TRUE(send(id, edit_to("ann@x"), true));
  const std::int64_t row = count("SELECT id FROM pending_mutation WHERE kind = 'draft_send' AND state = 'queued'");
  sweep([&](WriteTx& tx) { return drafts::send_failed(tx, row, id, "no"); }, false);
  ASSERT_TRUE(send(id, edit_to("ann@x")));
  const std::int64_t again = count("SELECT id FROM pending_mutation WHERE kind = 'draft_send' AND state = 'queued'");
  sweep([&](WriteTx& tx) { return drafts::finish_send(tx, again, id, std::string("sent-id")); }, true);
}

}  // namespace
}  // namespace velmorant

#endif
