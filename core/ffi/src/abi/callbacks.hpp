// The application's callback interfaces as the core sees them: one registration slot per
// interface holding the application's table of C functions, the proxy base that owns an
// application handle and releases it exactly once, and the status rules of a synchronous call.
// A failure reported by the application (or a table never registered) is a CallbackFailure: an
// unexpected failure of the calling work, which the export guard reports with code 2 and which a
// core thread catches at its loop (`contain`).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "abi/converter.hpp"
#include "abi/handles.hpp"

namespace velmorant::abi {

// The 13 interfaces, in the byte order of their names (the registration order).
enum class CallbackInterface : std::uint8_t {
  BodyObserver,
  ErrorLog,
  PlatformAiProgress,
  PlatformAiTrace,
  PlatformEmbedding,
  PlatformGeneration,
  PlatformWeightFetcher,
  PushRegistrar,
  SecureStore,
  SyncObserver,
  TokenProvider,
  ViewObserver,
  WallClock,
};
inline constexpr std::size_t kCallbackInterfaces = 13;

[[nodiscard]] std::string_view interface_name(CallbackInterface which) noexcept;

class CallbackFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every table starts with these two slots.
struct TableHead {
  void (*release)(std::uint64_t handle);
  std::uint64_t (*clone)(std::uint64_t handle);
};

void register_table(CallbackInterface which, const void* table) noexcept;
// The registered table; none when the application never registered one.
[[nodiscard]] const void* registered_table(CallbackInterface which) noexcept;
// The registered table, or a CallbackFailure saying that it was never set.
template <class Table>
[[nodiscard]] const Table& table_of(CallbackInterface which) {
  const void* table = registered_table(which);
  if (table == nullptr) {
    throw CallbackFailure("callback table pointer for " + std::string(interface_name(which)) +
                          " was never set");
  }
  return *static_cast<const Table*>(table);
}

// The outcome of a synchronous call of a method that declares no error: code 0 returns; code 1
// throws "Callback interface method returned unexpected error"; any other code throws
// "Callback interface failure: {}" with the application's message. Frees the error buffer.
void check_callback_status(CallStatus& status);

// A value a callback returned in a buffer, taken over and lifted; a failure throws "Callback
// interface failure: {}" with the lifting failure's text.
template <class T>
[[nodiscard]] T lift_callback_result(ByteBuffer buffer) {
  auto value = try_lift<T>(buffer);
  if (!value) throw CallbackFailure("Callback interface failure: " + value.error().message);
  return std::move(*value);
}

// The outcome of a synchronous call of a method that declares error E (whose catch-all case is
// made by `failed`): code 0 gives the value lifted by `lift_value`, code 1 the error lifted from
// the buffer, any other code `failed` with the application's message; every lifting failure
// becomes `failed` with "unexpected foreign error: {}".
[[nodiscard]] std::string foreign_error_text(std::string_view detail);
[[nodiscard]] std::string foreign_error_lift_text(const LiftError& error);

template <class E>
[[nodiscard]] E foreign_error(CallStatus& status, const std::function<E(std::string)>& failed) {
  if (status.code == 1) {
    auto error = try_lift<E>(std::exchange(status.error_buf, kZeroBuffer));
    if (!error) return failed(foreign_error_lift_text(error.error()));
    return std::move(*error);
  }
  OwnedBuffer message(std::exchange(status.error_buf, kZeroBuffer));
  return failed(foreign_error_text(text_of(message.get())));
}

// What a proxy holds: the application's handle, released through the table exactly once when
// the core's last reference goes. The release of an interface whose table was never set cannot
// reach the application; it is logged and the handle is left.
class ForeignHandle {
 public:
  ForeignHandle(CallbackInterface which, std::uint64_t handle) noexcept : which_(which), handle_(handle) {}
  ForeignHandle(const ForeignHandle&) = delete;
  ForeignHandle& operator=(const ForeignHandle&) = delete;
  ~ForeignHandle();

  [[nodiscard]] std::uint64_t handle() const noexcept { return handle_; }
  [[nodiscard]] CallbackInterface which() const noexcept { return which_; }
  // The foreign-handle query: a new application handle for the same object (slot 1).
  [[nodiscard]] std::uint64_t clone_handle() const;

 private:
  CallbackInterface which_;
  std::uint64_t handle_;
};

// Runs one piece of core work that calls the application and must not end the thread that runs
// it: a failure is reported on standard error with `where` and swallowed. True when it ran
// through.
bool contain(std::string_view where, const std::function<void()>& work) noexcept;

// Lifting a callback handle: an odd handle becomes a new proxy (made by `make_proxy`), an even
// one the core's own implementation behind it (its handle's reference taken over). Specialised
// converters call this for handles inside buffers.
template <class Iface>
[[nodiscard]] std::expected<std::shared_ptr<Iface>, std::string> lift_callback_handle(
    std::uint64_t handle, std::shared_ptr<Iface> (*make_proxy)(std::uint64_t)) {
  if ((handle & 1) != 0) return make_proxy(handle);
  return take_handle<Iface>(handle);
}

}  // namespace velmorant::abi
