/*
 * Checks the start-up sequence: compare the contract version, then the checksums in order, and
 * only then register the callback tables. Most of it is driven in two ways. A local contract goes
 * through runStartupCheck, which returns a report, while calls on the real path use the fake
 * core's contract and stop the process on a mismatch. As that check runs once per process, those
 * tests work in child processes and report through an exit code or the printed message.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/fake_core.hpp"
#include "velmorant/bindings/runtime/buffer.hpp"
#include "velmorant/bindings/runtime/startup.hpp"

namespace velmorant::bindings {
namespace {

using testing::fakeCore;

std::vector<std::string> gOrder;
std::uint16_t answer1() { return 1; }
int gSecondChecks = 0;
// Counts its calls, which shows whether checking went on after the first checksum.
std::uint16_t answer2Counted() {
  ++gSecondChecks;
  return 2;
}
std::uint32_t version30() { return 30; }
std::uint32_t version29() { return 29; }
void registerA() { gOrder.push_back("A"); }
void registerB() { gOrder.push_back("B"); }
void registerC() { gOrder.push_back("C"); }

TEST(StartupCheck, RegistersEveryTableInOrderOnlyAfterEveryCheckPassed) {
  const ChecksumCheck checks[] = {{"velmorant_checksum_a", &answer1, 1},
                                  {"velmorant_checksum_b", &answer2Counted, 2}};
  const TableRegistration tables[] = {{"A", &registerA}, {"B", &registerB}, {"C", &registerC}};

  struct Case {
    const char* name;
    std::uint32_t (*version)();
    std::uint16_t firstExpected;
    StartupOutcome outcome;
    std::vector<std::string> registered;
    int secondChecks;
    const char* message;
  };
  // With version 29 against 30 no checksum function of the second entry runs; with 7 expected and
  // 1 answered, checking ends at the first entry. Neither case registers a table.
  const Case cases[] = {
      {"match", &version30, 1, StartupOutcome::passed, {"A", "B", "C"}, 1, ""},
      {"version 29", &version29, 1, StartupOutcome::versionMismatch, {}, 0, "contract version (29)"},
      {"first checksum differs", &version30, 7, StartupOutcome::checksumMismatch, {}, 0,
       "velmorant_checksum_a"},
  };
  for (const auto& c : cases) {
    gOrder.clear();
    gSecondChecks = 0;
    // A copy per case, so the changed expectation does not leak into the next one.
    ChecksumCheck mine[] = {checks[0], checks[1]};
    mine[0].expected = c.firstExpected;
    StartupContract contract{30, c.version, mine, tables};
    auto report = runStartupCheck(contract);
    EXPECT_EQ(report.outcome, c.outcome) << c.name;
    EXPECT_EQ(gOrder, c.registered) << c.name;
    EXPECT_EQ(gSecondChecks, c.secondChecks) << c.name << ": checking stops at the first difference";
    EXPECT_NE(report.message.find(c.message), std::string::npos) << c.name << ": " << report.message;
  }
}

// Exits with 7 only if eight racing calls and two later buffer calls asked for the version once
// and registered both tables once, in order.
[[noreturn]] void firstCallsFromEightThreads() {
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < 8; ++i) callers.emplace_back([] { ensureStartupCheck(); });
  }
  ByteBuffer::free(ByteBuffer::fromBytes({}));
  bool once = fakeCore().versionCalls == 1 &&
              fakeCore().registered == std::vector<std::string>{"First", "Second"};
  std::exit(once ? 7 : 1);
}

// Uses the reporting form, since the stopping form would end the process before the registered
// list could be looked at.
[[noreturn]] void checkWithAChangedChecksum() {
  fakeCore().checksumA = 0x9999;
  (void)runStartupCheck(startupContract());
  std::exit(fakeCore().registered.empty() ? 7 : 1);
}

// Each death test runs in a fresh process (threadsafe style), so its call is the first one.
TEST(StartupCheckDeathTest, ConcurrentFirstCallsRunTheCheckOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(firstCallsFromEightThreads(), ::testing::ExitedWithCode(7), "");
}

// The fake version is changed inside the death statement, so only the child process sees 29.
TEST(StartupCheckDeathTest, AnotherContractVersionStopsTheFirstCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        fakeCore().version = 29;
        (void)ByteBuffer::fromBytes({});
      },
      "interface contract version \\(29\\) does not match");
}

// Even freeing an empty buffer goes through the check first. 0x9999 differs from the contract's
// 0x1234, so the call stops there.
TEST(StartupCheckDeathTest, AChangedChecksumStopsEveryCallAndRegistersNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        fakeCore().checksumA = 0x9999;
        ByteBuffer::free(VelmorantByteBuffer{});
      },
      "checksum \\(velmorant_checksum_a\\) does not match");
  EXPECT_EXIT(checkWithAChangedChecksum(), ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace velmorant::bindings
