// Fault sweeps over writer jobs: a job runs with a fault at its first SQLite call, then its
// second, and so on, once for each of a busy database, a full disk and an I/O error, until a run
// in which no fault fires (that run commits). Every failed run must leave every table exactly as
// it was and the model's invariants holding; a job that carries on past a fault must end exactly
// as a run without one does.
#pragma once

#ifdef VELMORANT_FAULT_INJECTION

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/mail_store.hpp"
#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant::mail_testing {

// Every table's rows (the schema first, then each table that is not virtual by name, its rows
// sorted), one line a row: "table|column|column…", NULL as "NULL".
[[nodiscard]] Result<std::vector<std::string>> dump_tables(db::Connection& conn);

// A writer job body; it runs many times and must start afresh each time.
using FaultJob = std::function<Status(WriteTx&)>;

struct SweepOptions {
  // False for a job that draws random values (client ids): its runs are not compared with each
  // other, only with the state before the job.
  bool repeatable = true;
};

struct SweepResult {
  std::uint64_t faulted_runs = 0;
  std::uint64_t calls = 0;            // SQLite calls of the run without a fault
  std::vector<std::string> problems;  // empty when every run held
  // Statements whose failure the job passed over and still succeeded (harmless when the
  // problems are empty: it then wrote exactly what a run without a fault writes).
  std::set<std::string> passed_over;
};

// Sweeps `job` on `store` as described above; it stops at the first run with a problem.
[[nodiscard]] SweepResult sweep_faults(MailStore& store, const FaultJob& job, SweepOptions options = {});

}  // namespace velmorant::mail_testing

#endif
