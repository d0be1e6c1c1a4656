// What a write job sees: the open transaction on the writer connection, its one "now", and the
// summary of what it touched, which the store hands to its listeners after the commit.
#pragma once

#include <cstdint>
#include <optional>
#include <set>

#include "velmorant/store/db.hpp"

namespace velmorant {

// What a committed write touched.
struct ChangeSummary {
  std::set<std::int64_t> containers;
  std::set<std::int64_t> accounts;
  std::set<std::int64_t> threads;
  std::set<std::int64_t> label_accounts;
  bool outbox = false;
  bool background = false;  // the job ran on the background lane; does not count for empty()
  bool ai_work = false;

  bool empty() const {
    return containers.empty() && accounts.empty() && threads.empty() && label_accounts.empty() && !outbox &&
           !ai_work;
  }
  friend bool operator==(const ChangeSummary&, const ChangeSummary&) = default;
};

// The context of one write job. Store write operations take it instead of opening
// transactions of their own; it lives only on the writer thread.
struct WriteTx {
  db::Connection& conn;     // inside "BEGIN IMMEDIATE"
  std::int64_t now = 0;     // Unix ms, read once when the transaction began
  ChangeSummary changes;
  bool outbox_changed = false;
  // A failure of a step that cannot report one itself; the writer fails the job with it instead
  // of committing.
  std::optional<CoreError> failure;

  // Records that a container's contents, counts or settings changed (and its account with it).
  // Returns nothing: a container deleted earlier in the job leaves its account out, and a failed
  // account lookup is kept in `failure`, so that no notice ever misses an account that changed.
  void container_changed(std::int64_t container_id);
};

}  // namespace velmorant
