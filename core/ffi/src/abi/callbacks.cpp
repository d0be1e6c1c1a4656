#include "abi/callbacks.hpp"

#include <array>
#include <atomic>
#include <cstdio>
#include <exception>

namespace velmorant::abi {
namespace {

std::array<std::atomic<const void*>, kCallbackInterfaces>& slots() {
  static std::array<std::atomic<const void*>, kCallbackInterfaces> registered{};
  return registered;
}

}  // namespace

std::string_view interface_name(CallbackInterface which) noexcept {
  static constexpr std::array<std::string_view, kCallbackInterfaces> kNames{
      "BodyObserver", "ErrorLog", "PlatformAiProgress", "PlatformAiTrace", "PlatformEmbedding",
      "PlatformGeneration", "PlatformWeightFetcher", "PushRegistrar", "SecureStore", "SyncObserver",
      "TokenProvider", "ViewObserver", "WallClock"};
  return kNames[static_cast<std::size_t>(which)];
}

void register_table(CallbackInterface which, const void* table) noexcept {
  slots()[static_cast<std::size_t>(which)].store(table, std::memory_order_release);
}

const void* registered_table(CallbackInterface which) noexcept {
  return slots()[static_cast<std::size_t>(which)].load(std::memory_order_acquire);
}

void check_callback_status(CallStatus& status) {
  if (status.code == 0) return;
  OwnedBuffer message(std::exchange(status.error_buf, kZeroBuffer));
  if (status.code == 1) throw CallbackFailure("Callback interface method returned unexpected error");
  throw CallbackFailure("Callback interface failure: " + text_of(message.get()));
}

std::string foreign_error_text(std::string_view detail) {
  return "unexpected foreign error: " + std::string(detail);
}

std::string foreign_error_lift_text(const LiftError& error) {
  return foreign_error_text("the error could not be lifted from its buffer: " + error.message);
}

ForeignHandle::~ForeignHandle() {
  const void* table = registered_table(which_);
  if (table == nullptr) {
    std::fprintf(stderr, "velmorant: callback table pointer for %.*s was never set; handle %llu not released\n",
                 static_cast<int>(interface_name(which_).size()), interface_name(which_).data(),
                 static_cast<unsigned long long>(handle_));
    return;
  }
  static_cast<const TableHead*>(table)->release(handle_);
}

std::uint64_t ForeignHandle::clone_handle() const { return table_of<TableHead>(which_).clone(handle_); }

bool contain(std::string_view where, const std::function<void()>& work) noexcept {
  try {
    work();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmorant: %.*s failed: %s\n", static_cast<int>(where.size()), where.data(), e.what());
  } catch (...) {
    std::fprintf(stderr, "velmorant: %.*s failed with no description\n", static_cast<int>(where.size()), where.data());
  }
  return false;
}

}  // namespace velmorant::abi
