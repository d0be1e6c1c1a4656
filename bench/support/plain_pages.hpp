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
#include <map>
#include <memory>
#include <string>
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
  Store& store() { return temp_.store(); }
  // Writes the messages (conversation_message numbering) as one transaction.
  bool apply(const std::vector<RemoteMessage>& messages);

 private:
  struct Impl;
  TempStore temp_;
  std::unique_ptr<Impl> impl_;
  bool ok_ = false;
};

// The three tracers below are installed and removed by jobs that run as the store's own work
// (writer::Interactive::own_work): as a user's write, each would make the sync it traces start
// with the short jobs of a user at work.
//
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

// Times every statement the store's writer connection runs (SQLite's profile trace, statements
// inside triggers not counted apart) by its text: where a writer's time goes, statement by
// statement. Installed on the writer thread by a job; `take` removes it and gives the totals.
class StatementProfile {
 public:
  struct Total {
    std::int64_t count = 0;
    std::int64_t ns = 0;
  };
  explicit StatementProfile(Store& store);
  // The totals by statement text since construction; the trace is removed.
  std::map<std::string, Total> take();

 private:
  Store& store_;
  std::map<std::string, Total> totals_;  // touched on the writer thread only
};

// Logs every statement the store's writer connection runs, with the steady clock's time at its end
// and its duration: a writer's jobs laid out in time (what an interactive write waited behind).
// Installed on the writer thread by a job; `write_tsv` removes it and writes the log.
class StatementLog {
 public:
  struct Entry {
    std::int64_t end_ns = 0;
    std::int64_t ns = 0;
    int text = 0;  // index into texts
  };
  explicit StatementLog(Store& store);
  // Writes "end_ns<TAB>ns<TAB>sql" lines to `path` (the SQL's first line, cut at 100 bytes).
  void write_tsv(const std::string& path);

 private:
  Store& store_;
  std::vector<Entry> entries_;           // touched on the writer thread only
  std::map<std::string, int> text_ids_;  // likewise
};

}  // namespace velmorant::bench_support
