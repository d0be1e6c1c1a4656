// A process that ends while the core still fetches bodies: the application frees its last `Core`
// handle from a static destructor, which runs after the destructors of everything the core built
// on first use (the cleaner's tables, the stored queries' texts, the providers' registries). The
// core's threads go on fetching and cleaning bodies until that release joins them, so nothing they
// read may be destroyed before it. Runs in a child process under AddressSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "c_abi_support.hpp"
#include "velmorant/velmorant.h"

namespace {

using namespace std::chrono_literals;
using namespace velmorant::c_abi_testing;

// Ends the child with a code naming the step that failed (the parent expects 0).
void require(const VelmorantCallStatus& status, int step) {
  if (status.code != 0) std::_Exit(10 + step);
}

// The case of `Core.message_body`'s answer for `message`, shown with remote images and quotes hidden.
constexpr std::uint8_t kUnavailable = 3;
std::uint8_t body_state(std::uint64_t core, std::int64_t message) {
  VelmorantCallStatus status{};
  VelmorantByteBuffer body = velmorant_core_message_body(clone_of(core), message, 1, 1, &status);
  const std::uint8_t state = body.len >= 4 ? body.data[3] : 0;
  velmorant_ffi_buffer_free(body, nullptr);
  velmorant_ffi_buffer_free(status.error_buf, nullptr);
  return state;
}

// The application's object that owns the core, as a static whose destructor frees it at exit.
struct ApplicationAtExit {
  std::atomic<std::uint64_t> core{0};
  ~ApplicationAtExit() {
    // The application's own closing work comes first; the core's threads go on meanwhile.
    std::this_thread::sleep_for(300ms);
    if (const std::uint64_t handle = core.exchange(0); handle != 0) {
      VelmorantCallStatus status{};
      velmorant_core_free(handle, &status);
    }
  }
};

[[noreturn]] void exit_while_fetching_bodies(const std::string& data_dir) {
  // Built before anything the core builds on first use, so destroyed after all of it.
  static ApplicationAtExit application;
  VelmorantCallStatus status{};
  const std::uint64_t core = new_core(data_dir, &status);
  require(status, 0);
  application.core = core;
  const std::int64_t account = velmorant_core_add_demo_account(clone_of(core), 5, 400, &status);
  require(status, 1);

  // Every inbox thread's bodies queued for fetching, then the sync started.
  Bytes inbox;
  put_be(inbox, 1, 4);
  put_be(inbox, static_cast<std::uint64_t>(account), 8);
  const std::uint64_t view = velmorant_core_open_view(clone_of(core), copy_in(inbox), &status);
  require(status, 2);
  VelmorantByteBuffer ids = velmorant_mail_view_thread_ids(clone_of(view), &status);
  require(status, 3);
  if (ids.len < 12) std::_Exit(20);
  const Bytes threads(ids.data + 8, ids.data + ids.len);  // after the generation: the list of ids
  velmorant_ffi_buffer_free(ids, nullptr);
  velmorant_mail_view_free(view, &status);
  velmorant_core_start_sync(clone_of(core), &status);
  require(status, 4);
  velmorant_core_prefetch_bodies(clone_of(core), copy_in(threads), &status);
  require(status, 5);
  // Asked for with their remote images once the account is online: the core's body fetcher
  // fetches and cleans each one on its own threads.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (body_state(core, 1) == kUnavailable) {
    if (std::chrono::steady_clock::now() > until) std::_Exit(21);
    std::this_thread::sleep_for(10ms);
  }
  for (std::int64_t message = 2; message <= 400; ++message) (void)body_state(core, message);
  std::this_thread::sleep_for(50ms);  // the first bodies are being fetched and cleaned
  std::exit(0);
}

TEST(CoreAtExit, AStaticReleaseOfTheCoreWhileBodiesAreFetchedEndsCleanly) {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmorant-exit-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  EXPECT_EXIT(exit_while_fetching_bodies(dir.string()), ::testing::ExitedWithCode(0), "");
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
