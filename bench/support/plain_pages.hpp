// The plain-SQLite bound for applying pages of generated mail: a program that knows its data and
// writes the same rows the store writes for a synced page (thread, message, references, folder and
// label rows, the sender's contact and participant row, the search text, the thread's aggregates
// and list rows), with the store's schema and indexes, through statements prepared once, and
// feeds the full-text index once per page with one INSERT … SELECT. Nothing is checked or merged:
// it is what the hardware gives for these rows, the mark the store's own path is measured against.
// And a counter of the SQL statements a store's writer runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/bench_store.hpp"

namespace velmorant::bench_support {

class PlainPages {
 public:
  PlainPages();
  ~PlainPages();
  PlainPages(const PlainPages&) = delete;
  PlainPages& operator=(const PlainPages&) = delete;

  bool ok() const { return ok_; }
  // Writes the messages (conversation_message numbering) as one transaction.
  bool apply(const std::vector<RemoteMessage>& messages);

 private:
  struct Impl;
  TempStore temp_;
  std::unique_ptr<Impl> impl_;
  bool ok_ = false;
};

// Counts the statements the store's writer connection starts (the statements inside triggers are
// not counted). Installed on the writer thread by a job; stays for the store's life.
class StatementCounter {
 public:
  explicit StatementCounter(Store& store);
  // Statements since the last call.
  std::int64_t take() { return count_.exchange(0); }

 private:
  std::atomic<std::int64_t> count_{0};
};

}  // namespace velmorant::bench_support
