// The test-only fault hook of the SQLite layer. Builds with VELMORANT_FAULT_INJECTION (the test
// build) count every call one connection makes through `db` (a statement preparation, cached or
// not, a step, a batch) and can make one of them fail as SQLite would; other builds have neither
// the hook nor its cost.
//
// A fault fires once: the armed call returns the fault's code without running, and every later
// call runs normally. A full disk or an I/O error also ends the open transaction the way SQLite
// may do on its own, so a job that carries on after the failure writes outside any transaction.
#pragma once

#ifdef VELMORANT_FAULT_INJECTION

#include <cstdint>
#include <string>

namespace velmorant::db {

class Connection;

namespace faults {

enum class Fault : std::uint8_t { Busy, Full, IoError };

// Makes the `nth` call (from 1) on `conn` from now on fail with `fault`; replaces any earlier plan.
void arm(const Connection& conn, std::uint64_t nth, Fault fault);

struct Outcome {
  bool fired = false;
  std::uint64_t calls = 0;  // counted since `arm`
  std::string sql;          // the statement of the failed call
};
// What came of the plan so far; it stays armed.
Outcome peek();
// Ends the plan and tells what came of it.
Outcome disarm();

}  // namespace faults
}  // namespace velmorant::db

#endif
