// The start-up check against the real core library, in a program of its own so that its first
// call is the first of the process. The program puts counting wrappers in front of a few of the
// library's exports (the dynamic linker binds the bindings' calls to these definitions; each
// forwards to the library's own), so the test sees how often the check reaches the core.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "velmorant/bindings/interface.hpp"

namespace {

std::atomic<int> gVersionCalls{0};
std::atomic<int> gBodyObserverTables{0};
std::atomic<int> gWallClockTables{0};
std::atomic<int> gOrder{0};
std::atomic<int> gBodyObserverAt{-1};
std::atomic<int> gWallClockAt{-1};

template <class Fn>
Fn libraryExport(const char* name) {
  void* found = ::dlsym(RTLD_NEXT, name);
  if (found == nullptr) std::abort();
  return reinterpret_cast<Fn>(found);
}

}  // namespace

extern "C" {

uint32_t velmorant_contract_version(void) {
  gVersionCalls.fetch_add(1);
  static const auto real = libraryExport<uint32_t (*)()>("velmorant_contract_version");
  return real();
}

void velmorant_init_callback_vtable_body_observer(const VelmorantVtableBodyObserver* vtable) {
  gBodyObserverTables.fetch_add(1);
  gBodyObserverAt.store(gOrder.fetch_add(1));
  static const auto real =
      libraryExport<void (*)(const VelmorantVtableBodyObserver*)>("velmorant_init_callback_vtable_body_observer");
  real(vtable);
}

void velmorant_init_callback_vtable_wall_clock(const VelmorantVtableWallClock* vtable) {
  gWallClockTables.fetch_add(1);
  gWallClockAt.store(gOrder.fetch_add(1));
  static const auto real =
      libraryExport<void (*)(const VelmorantVtableWallClock*)>("velmorant_init_callback_vtable_wall_clock");
  real(vtable);
}

// A core built from a changed definition, when the death test asks for one.
uint16_t velmorant_checksum_core_accounts(void) {
  static const auto real = libraryExport<uint16_t (*)()>("velmorant_checksum_core_accounts");
  return static_cast<uint16_t>(real() + (std::getenv("VELMORANT_TEST_CHANGED_CORE") != nullptr ? 1 : 0));
}

}  // extern "C"

namespace velmorant::bindings {
namespace {

// Runs first in its process (each test of this program runs in a process of its own under CTest;
// run whole, this one comes first by its place in the file).
TEST(RealCoreStartup, ConcurrentFirstCallersShareOneCheckThatPasses) {
  ASSERT_EQ(gVersionCalls.load(), 0) << "no call before this test";
  constexpr int kCallers = 8;
  std::barrier start(kCallers);
  std::vector<std::string> versions(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      start.arrive_and_wait();
      versions[static_cast<std::size_t>(i)] = coreVersion();
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(gVersionCalls.load(), 1) << "the version was checked once";
  EXPECT_EQ(gBodyObserverTables.load(), 1);
  EXPECT_EQ(gWallClockTables.load(), 1);
  EXPECT_LT(gBodyObserverAt.load(), gWallClockAt.load()) << "tables are registered in name order";
  auto info = coreInfo();
  ASSERT_TRUE(info.has_value());
  for (const auto& version : versions) EXPECT_EQ(version, info->version);
  EXPECT_EQ(gVersionCalls.load(), 1) << "later calls pass the gate without checking again";

  // The check itself against this library: the version and every one of the 179 checksums match.
  const StartupContract& contract = startupContract();
  EXPECT_EQ(contract.checksums.size(), 179u);
  EXPECT_EQ(contract.tables.size(), 13u);
  const StartupReport report = runStartupCheck(contract);
  EXPECT_EQ(report.outcome, StartupOutcome::passed) << report.message;
}

TEST(RealCoreStartupDeathTest, ACoreFromAChangedDefinitionStopsTheFirstCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ::setenv("VELMORANT_TEST_CHANGED_CORE", "1", 1);
        (void)coreVersion();
      },
      "checksum \\(velmorant_checksum_core_accounts\\) does not match these bindings");
}

}  // namespace
}  // namespace velmorant::bindings
