/*
 * Forks the test program, runs it again through /proc/self/exe with a filter for one test, and
 * polls until the child exits, the caller's condition holds or the limit passes. A child still
 * running then gets SIGKILL and is waited for before run_child returns. When the fork itself
 * fails, the result has every flag false.
 */
#include "support/crash_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "support/engine_fixture.hpp"

namespace velmorant::engine::testing {

int crash_trials() {
  const char* text = std::getenv("VELMORANT_ENGINE_CRASH_TRIALS");
  // atoi gives 0 for text without a leading number, so "abc", "0" and "-3" each mean one trial.
  return text ? std::max(1, std::atoi(text)) : 1;
}

ChildRun run_child(const std::string& test, const std::vector<std::pair<std::string, std::string>>& env,
                   const std::function<bool()>& kill_when, std::chrono::microseconds delay,
                   std::chrono::milliseconds limit) {
  ChildRun run;
  const std::string filter = "--gtest_filter=" + test;
  const pid_t child = ::fork();
  if (child < 0) return run;
  if (child == 0) {
    // The child runs its one test whatever shard the parent was given: sharding is applied after
    // the filter, and in another shard the child would run nothing.
    for (const char* name : {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_STATUS_FILE"}) ::unsetenv(name);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    if (const int quiet = ::open("/dev/null", O_WRONLY); quiet >= 0) ::dup2(quiet, 1);
    ::execl("/proc/self/exe", "velmorant-crash-child", filter.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  run.reached = eventually([&] {
    run.ended = ::waitpid(child, &status, WNOHANG) == child;
    return run.ended || kill_when();
  }, limit);
  // The WNOHANG call has already reaped the child here, so its pid may be in use again: going on
  // to the kill could hit an unrelated process.
  if (run.ended) {
    run.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
  }
  if (run.reached) std::this_thread::sleep_for(delay);
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return run;
}

}  // namespace velmorant::engine::testing
