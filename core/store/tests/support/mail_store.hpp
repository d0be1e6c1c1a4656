// A migrated store database in a fresh temporary directory, with a helper that runs a body as one
// write job (BEGIN IMMEDIATE ... COMMIT, rolled back on failure) and keeps the job's change
// summary, and a few rows every mail-model test needs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "support/runtime_support.hpp"
#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/sync/remote_message.hpp"
#include "velmorant/store/foundation/write_tx.hpp"
#include "velmorant/store/foundation/read.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/writer.hpp"

namespace velmorant::mail_testing {

class MailStore {
 public:
  MailStore();
  ~MailStore();

  Store& store() { return *store_; }

  // The store's clock (Unix ms); each write job reads it when it begins.
  void set_now(std::int64_t now) { clock_->store(now); }
  std::int64_t now() const { return clock_->load(); }

  // Runs `body(WriteTx&)` (returning a Result) as one interactive write job; the change summary
  // of a job whose body succeeded is kept in `last_changes`.
  template <class Body>
  auto write(Body body) -> std::invoke_result_t<Body&, WriteTx&> {
    ChangeSummary seen;
    auto result = writer::call(store_->writer, false, [&](WriteTx& tx) {
      auto r = body(tx);
      if (r) seen = tx.changes;
      return r;
    });
    if (result) last_changes = seen;
    return result;
  }

  // Runs `op(db::Connection&)` on a reader (committed data only).
  template <class Op>
  auto read(Op op) -> std::invoke_result_t<Op&, db::Connection&> {
    return read::with_reader(*store_->readers, op);
  }

  // An account row; `multi` sets membership "multi", else "exclusive".
  std::int64_t add_account(const std::string& email, bool multi);
  // A named container with an optional role.
  std::int64_t add_container(std::int64_t account_id, const std::string& remote_id,
                             std::optional<std::string> role = std::nullopt);
  std::int64_t add_label(std::int64_t account_id, const std::string& scope, std::optional<std::string> remote_id,
                         const std::string& name, std::int64_t position = 0);
  // Runs statements without parameters in one job.
  void exec(const std::string& sql);

  // The first column of the first row, or nothing.
  std::optional<std::int64_t> int_of(const std::string& sql);
  std::optional<std::string> text_of(const std::string& sql);
  // Every row of a query, columns joined by "|", rows in the query's order.
  std::vector<std::string> rows_of(const std::string& sql);

  ChangeSummary last_changes;

 private:
  runtime_testing::TempDir dir_;
  std::shared_ptr<std::atomic<std::int64_t>> clock_ = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000'000);
  std::shared_ptr<Store> store_;
};

// What the list index, the thread rows and the container counts must hold, computed afresh
// from the messages with queries of its own; empty when everything agrees, else one line per
// disagreement.
std::vector<std::string> index_disagreements(MailStore& store);

// A plain message record: one container, no references.
RemoteMessage message(const std::string& remote_id, std::int64_t date, const std::string& subject = "Hello",
                      std::vector<std::string> containers = {"INBOX"});

// A message of the conversation "root@x" about "Plan": "root" starts it, any other remote id
// replies to it ("Re: Plan").
RemoteMessage conversation_message(const std::string& remote_id, std::int64_t date,
                                   std::vector<std::string> containers = {"INBOX"}, bool draft = false);

}  // namespace velmorant::mail_testing
