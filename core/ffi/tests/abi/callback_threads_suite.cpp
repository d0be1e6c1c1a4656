// Callbacks from the core's own threads through the C ABI, as an application registers them: the
// view observer from the view thread and the sync observer from the sync workers at the same
// time, each calling back into the core, and every handle the core took released exactly once.
// scripts/tsan.sh ffi runs this under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "c_abi_support.hpp"
#include "velmorant/velmorant.h"

namespace {

using namespace velmorant::c_abi_testing;

Bytes present_handle(std::uint64_t handle) {
  Bytes out{1};
  put_be(out, handle, 8);
  return out;
}

void free_status(VelmorantCallStatus& status) {
  velmorant_ffi_buffer_free(status.error_buf, nullptr);
  status = VelmorantCallStatus{};
}

// The application's side: every handle it gave the core, how often each was cloned and released,
// and how often each observer method ran.
struct Application {
  std::mutex mutex;
  std::map<std::uint64_t, int> releases;  // by handle: releases seen
  std::map<std::uint64_t, int> live;      // by handle: 1 until released
  std::uint64_t next = 1;
  std::atomic<int> view_changes{0};
  std::atomic<int> sync_calls{0};
  std::atomic<int> nested_failures{0};
  std::string first_failure;  // what the first failed nested call said
  // The core's handle, 0 once the application lets it go: a callback reads it and calls through
  // it under `gate`, so the handle is never freed between the two.
  std::shared_mutex gate;
  std::atomic<std::uint64_t> core{0};
  std::atomic<std::uint64_t> view{0};

  std::uint64_t give() {
    std::lock_guard lock(mutex);
    const std::uint64_t h = next;
    next += 2;  // the application's handles are odd
    live[h] = 1;
    return h;
  }
};

Application* app = nullptr;

void note_failure(const char* call, const VelmorantCallStatus& nested) {
  std::lock_guard lock(app->mutex);
  if (app->nested_failures++ == 0) {
    app->first_failure = std::string(call) + ": code " + std::to_string(nested.code) + ": " +
                         std::string(reinterpret_cast<const char*>(nested.error_buf.data), nested.error_buf.len);
  }
}

void release(std::uint64_t handle) {
  std::lock_guard lock(app->mutex);
  ++app->releases[handle];
  --app->live[handle];
}

// A clone is a handle of its own, released on its own.
std::uint64_t clone(std::uint64_t) { return app->give(); }

// Called on the view thread: reads the list it observes through the core.
void view_changed(std::uint64_t, VelmorantByteBuffer change, std::uint8_t*, VelmorantCallStatus* status) {
  velmorant_ffi_buffer_free(change, nullptr);
  {
    std::shared_lock gate(app->gate);
    if (const std::uint64_t core = app->core.load(); core != 0) {
      VelmorantCallStatus nested{};
      (void)velmorant_core_now_ms(clone_of(core), &nested);
      if (nested.code != 0) note_failure("now_ms", nested);
      free_status(nested);
    }
  }
  ++app->view_changes;
  status->code = 0;
}

// Called on the sync workers: reads the accounts through the core.
void sync_status_changed(std::uint64_t, VelmorantByteBuffer sync_status, std::uint8_t*, VelmorantCallStatus* status) {
  velmorant_ffi_buffer_free(sync_status, nullptr);
  {
    std::shared_lock gate(app->gate);
    if (const std::uint64_t core = app->core.load(); core != 0) {
      VelmorantCallStatus nested{};
      VelmorantByteBuffer accounts = velmorant_core_accounts(clone_of(core), &nested);
      if (nested.code != 0) note_failure("accounts", nested);
      velmorant_ffi_buffer_free(accounts, nullptr);
      free_status(nested);
    }
  }
  ++app->sync_calls;
  status->code = 0;
}

void sync_account_changed(std::uint64_t, std::int64_t, std::uint8_t*, VelmorantCallStatus* status) {
  ++app->sync_calls;
  status->code = 0;
}

const VelmorantVtableViewObserver kViewObserver{&release, &clone, &view_changed};
const VelmorantVtableSyncObserver kSyncObserver{&release, &clone, &sync_status_changed, &sync_account_changed,
                                                &sync_account_changed};

template <class Done>
bool eventually(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(CallbackThreads, ObserversRunOnCoreThreadsCallBackIntoTheCoreAndAreReleasedOnce) {
  Application application;
  app = &application;
  velmorant_init_callback_vtable_view_observer(&kViewObserver);
  velmorant_init_callback_vtable_sync_observer(&kSyncObserver);

  std::string pattern = (std::filesystem::temp_directory_path() / "velmorant-callbacks-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;

  VelmorantCallStatus status{};
  const std::uint64_t core = new_core(dir.string(), &status);
  ASSERT_EQ(status.code, 0);
  application.core = core;
  const std::int64_t account = velmorant_core_add_demo_account(clone_of(core), 11, 40, &status);
  ASSERT_EQ(status.code, 0);

  Bytes inbox;
  put_be(inbox, 1, 4);
  put_be(inbox, static_cast<std::uint64_t>(account), 8);
  const std::uint64_t view = velmorant_core_open_view(clone_of(core), copy_in(inbox), &status);
  ASSERT_EQ(status.code, 0);
  application.view = view;

  const std::uint64_t view_observer = application.give();
  const std::uint64_t sync_observer = application.give();
  velmorant_mail_view_set_observer(clone_of(view), copy_in(present_handle(view_observer)), &status);
  ASSERT_EQ(status.code, 0);
  velmorant_core_set_sync_observer(clone_of(core), copy_in(present_handle(sync_observer)), &status);
  ASSERT_EQ(status.code, 0);

  // The sync workers report while this thread changes the list the view thread watches.
  velmorant_core_start_sync(clone_of(core), &status);
  ASSERT_EQ(status.code, 0) << std::string(reinterpret_cast<const char*>(status.error_buf.data), status.error_buf.len);
  VelmorantByteBuffer ids = velmorant_mail_view_thread_ids(clone_of(view), &status);
  ASSERT_EQ(status.code, 0);
  // ThreadIds: a u64 generation, then the list of i64 ids the marks take.
  ASSERT_GE(ids.len, 12u);
  Bytes threads(ids.data + 8, ids.data + ids.len);
  velmorant_ffi_buffer_free(ids, nullptr);
  for (int round = 0; round < 6; ++round) {
    VelmorantByteBuffer token = velmorant_core_set_threads_read(clone_of(core), copy_in(threads), round % 2, &status);
    EXPECT_EQ(status.code, 0);
    free_status(status);
    velmorant_ffi_buffer_free(token, nullptr);
  }
  EXPECT_TRUE(eventually([&] { return application.view_changes.load() > 0 && application.sync_calls.load() > 0; }))
      << "view changes " << application.view_changes.load() << ", sync calls " << application.sync_calls.load();

  // Another observer in its place: the first is released, once.
  const std::uint64_t second = application.give();
  velmorant_mail_view_set_observer(clone_of(view), copy_in(present_handle(second)), &status);
  ASSERT_EQ(status.code, 0);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(application.mutex);
    return application.live[view_observer] == 0;
  }));

  velmorant_mail_view_free(view, &status);
  EXPECT_EQ(status.code, 0);
  {
    std::unique_lock gate(application.gate);
    application.core = 0;
  }
  // Callbacks still under way may hold the last reference and let it go on the core's threads.
  velmorant_core_free(core, &status);
  EXPECT_EQ(status.code, 0);
  // Work still in flight on the core's threads may hold the observers a little longer.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(application.mutex);
    for (const auto& [handle, count] : application.live) {
      if (count != 0) return false;
    }
    return true;
  }));
  {
    std::lock_guard lock(application.mutex);
    for (const auto& [handle, count] : application.live) {
      EXPECT_EQ(count, 0) << "handle " << handle;
      EXPECT_EQ(application.releases[handle], 1) << "handle " << handle;
    }
  }
  EXPECT_EQ(application.nested_failures.load(), 0) << application.first_failure;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
