/*
 * Runs one writer job again and again on the same store, with a fault armed on the writer's
 * connection before each run, and judges the runs by their errors and by sorted text dumps of the
 * tables. Two dumps serve as references: the state before the job, and what the job writes when
 * nothing fails, captured in a dry run. The order of steps matters: a fault is armed right before
 * the job and disarmed before any table is dumped, so the checks do not run into it themselves.
 */
#include "support/fault_sweep.hpp"

#ifdef VELMORANT_FAULT_INJECTION

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>

#include "velmorant/store/foundation/db_faults.hpp"
#include "velmorant/store/foundation/writer.hpp"

namespace velmorant::mail_testing {
namespace {

using db::faults::Fault;

constexpr std::string_view kTables =
    "SELECT type, name, coalesce(sql, '') FROM sqlite_schema ORDER BY type, name";

std::string_view name_of(Fault fault) {
  switch (fault) {
    case Fault::Busy:
      return "busy";
    case Fault::Full:
      return "full";
    case Fault::IoError:
      return "I/O error";
  }
  return "?";
}

// Gives the failure class that the error reaching the caller must carry: a full disk has to arrive
// as Full, while an I/O error is expected as Other. A new Fault without a case here would also be
// expected as Other.
StoreFailure failure_of(Fault fault) {
  switch (fault) {
    case Fault::Busy:
      return StoreFailure::Busy;
    case Fault::Full:
      return StoreFailure::Full;
    case Fault::IoError:
      return StoreFailure::Other;
  }
  return StoreFailure::Other;
}

// The lines only one side has, a few of each.
std::string difference(const std::vector<std::string>& want, const std::vector<std::string>& got) {
  // Both inputs must be sorted, which dump_tables ensures. Duplicates count one by one: a line
  // found twice in `want` and once in `got` is reported as lost once.
  std::vector<std::string> lost, added;
  std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(lost));
  std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(added));
  std::string out;
  for (std::size_t i = 0; i < lost.size() && i < 6; ++i) out += "\n  - " + lost[i];
  for (std::size_t i = 0; i < added.size() && i < 6; ++i) out += "\n  + " + added[i];
  return out;
}

Result<std::vector<std::string>> read_dump(MailStore& store) {
  return store.read([](db::Connection& c) { return dump_tables(c); });
}

}  // namespace

Result<std::vector<std::string>> dump_tables(db::Connection& conn) {
  std::vector<std::string> out;
  std::vector<std::string> tables;
  {
    auto st = conn.prepare(kTables);
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      const std::string type = st->text(0), name = st->text(1), sql = st->text(2);
      out.push_back("schema|" + type + "|" + name + "|" + sql);
      // Virtual tables keep their schema line but their rows are not read. The ordinary tables
      // that back one, such as those of an FTS index, are listed under their own names and dumped
      // like the rest.
      if (type == "table" && !sql.starts_with("CREATE VIRTUAL TABLE")) tables.push_back(name);
    }
  }
  for (const std::string& table : tables) {
    std::string quoted = "\"";
    // A quote inside an identifier is doubled, so a table named a"b is selected as "a""b".
    for (char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    auto st = conn.prepare("SELECT * FROM " + quoted + "\"");
    if (!st) return std::unexpected(st.error());
    auto rows = db::collect_joined_rows(*st, "NULL");
    if (!rows) return std::unexpected(rows.error());
    std::sort(rows->begin(), rows->end());
    for (std::string& row : *rows) out.push_back(table + "|" + row);
  }
  // The queries for rows have no ORDER BY, so SQLite may return them in any order. This last sort,
  // over schema and row lines together, makes two dumps of equal content equal and lets
  // difference() work on them.
  std::sort(out.begin(), out.end());
  return out;
}

SweepResult sweep_faults(MailStore& store, const FaultJob& job, SweepOptions options) {
  SweepResult out;
  const Writer& writer = store.store().writer;
  db::Connection* conn = nullptr;
  // Arming happens outside a job, so an empty job is run just to learn the connection's address.
  // The pointer is used after that WriteTx has ended and relies on the writer keeping the same
  // connection for the whole sweep.
  if (auto found = store.write([&](WriteTx& tx) -> Status {
        conn = &tx.conn;
        return {};
      });
      !found) {
    out.problems.push_back("no writer connection: " + found.error().message);
    return out;
  }
  auto before = read_dump(store);
  if (!before) {
    out.problems.push_back("dump: " + before.error().message);
    return out;
  }

  // What the job writes when nothing fails, seen inside a transaction that is then rolled back
  // (with the work the writer does at the end of every job, WriteTx::finish).
  std::vector<std::string> clean;
  constexpr std::string_view kDryRun = "dry run";
  auto dry = writer::call(writer, false, [&](WriteTx& tx) -> Status {
    if (auto ok = job(tx); !ok) return ok;
    if (auto ok = tx.finish(); !ok) return ok;
    auto d = dump_tables(tx.conn);
    if (!d) return std::unexpected(d.error());
    clean = std::move(*d);
    return store_error(std::string(kDryRun));
  });
  // An error is the expected result here. Only the kDryRun message proves that the job, finish and
  // the dump all succeeded and that `clean` was filled.
  if (dry || dry.error().message != kDryRun) {
    out.problems.push_back("the job fails without a fault: " + (dry ? std::string("?") : dry.error().message));
    return out;
  }

  constexpr std::string_view kCarriedOn = "the job carried on after a fault";
  // The loop has no upper bound of its own; it ends at a run without a fault or at a problem. If a
  // run makes 5 counted calls, n = 1 to 5 gives 15 faulted runs, and "busy at call 6" then fires
  // nothing and ends the sweep.
  for (std::uint64_t n = 1;; ++n) {
    for (Fault fault : {Fault::Busy, Fault::Full, Fault::IoError}) {
      std::string run = fmt::format("{} at call {}", name_of(fault), n);
      std::optional<std::vector<std::string>> carried_on;
      db::faults::arm(*conn, n, fault);
      // The body ends in one of three ways: with an error of its own, with success so that the
      // writer goes on to commit (where a fault may still fire), or with kCarriedOn, which forces
      // a rollback after the dump is taken.
      auto result = writer::call(writer, false, [&](WriteTx& tx) -> Status {
        if (auto ok = job(tx); !ok) return ok;
        // A failure kept in the transaction fails the job at its commit.
        if (!db::faults::peek().fired || tx.failure) return {};
        // The job succeeded over a failed call: keep what it wrote for comparison, then undo it.
        (void)db::faults::disarm();
        if (auto ok = tx.finish(); !ok) return ok;
        auto d = dump_tables(tx.conn);
        if (!d) return std::unexpected(d.error());
        carried_on = std::move(*d);
        return store_error(std::string(kCarriedOn));
      });
      const db::faults::Outcome outcome = db::faults::disarm();
      if (outcome.fired) run += " (" + outcome.sql + ")";
      auto after = read_dump(store);
      if (!after) {
        out.problems.push_back(run + ": dump: " + after.error().message);
        return out;
      }
      // `carried_on` is tested too because on that path the fault was already disarmed once inside
      // the job; such a run must not be taken for the final one.
      if (!outcome.fired && !carried_on) {
        // The job ran through and committed.
        out.calls = outcome.calls;
        if (!result) {
          out.problems.push_back("the job failed without a fault: " + result.error().message);
        } else if (options.repeatable && *after != clean) {
          out.problems.push_back("a run without a fault differs from the first one:" + difference(clean, *after));
        }
        return out;
      }
      ++out.faulted_runs;
      // Success at this point means that a fault fired, in the body or at the commit, and the
      // writer still reported the job as done.
      if (result) {
        out.problems.push_back(run + ": reported as success");
      } else if (carried_on) {
        out.passed_over.insert(outcome.sql);
        if (options.repeatable && *carried_on != clean) {
          out.problems.push_back(run + ": the job carried on and wrote something else:" +
                                 difference(clean, *carried_on));
        }
      } else if (result.error().kind != CoreError::Kind::Store || result.error().failure != failure_of(fault)) {
        out.problems.push_back(run + ": reached the caller as \"" + result.error().message + "\"");
      }
      // `before` is taken only once. It stays valid for later runs because the sweep returns as
      // soon as a run leaves any difference.
      if (*after != *before) out.problems.push_back(run + ": left a trace:" + difference(*before, *after));
      for (const std::string& p : index_disagreements(store)) out.problems.push_back(run + ": " + p);
      if (!out.problems.empty()) return out;
    }
  }
}

}  // namespace velmorant::mail_testing

#endif
