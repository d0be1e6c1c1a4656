// The crash tests' child process: this test program run again with only one test, killed with
// SIGKILL a given moment after a condition holds, or waited for when it ends by itself first.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velmorant::engine::testing {

struct ChildRun {
  bool reached = false;    // the condition held, or the child ended by itself
  bool ended = false;      // the child ended by itself
  bool succeeded = false;  // ... with exit status 0
};

// The trials a crash test runs: VELMORANT_ENGINE_CRASH_TRIALS (scripts/engine_crash.sh sets it),
// 1 when unset.
int crash_trials();

// Runs `test` in a child with `env` set and its standard output discarded; once `kill_when` holds
// (asked every few milliseconds) the child is killed `delay` later. Gives up after `limit` and
// kills the child then too.
ChildRun run_child(const std::string& test, const std::vector<std::pair<std::string, std::string>>& env,
                   const std::function<bool()>& kill_when, std::chrono::microseconds delay,
                   std::chrono::milliseconds limit = std::chrono::seconds(120));

}  // namespace velmorant::engine::testing
