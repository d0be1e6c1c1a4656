#include "abi/call.hpp"

#include <new>

namespace velmorant::abi {

void Failure::write_to(CallStatus* status) noexcept {
  if (status == nullptr) {
    free_buffer(buffer_);
    buffer_ = kZeroBuffer;
    return;
  }
  status->code = code_;
  status->error_buf = release();
}

Failure unexpected_failure(std::string_view message) noexcept {
  try {
    return Failure(2, copy_buffer(message));
  } catch (...) {
    return Failure(2, kZeroBuffer);
  }
}

Failure lift_failure(std::string_view argument, const LiftError& error) noexcept {
  try {
    std::string message = "Failed to convert arg '";
    message.append(argument);
    message.append("':\n");
    message.append(error.message);
    return Failure(2, copy_buffer(std::string_view(message)));
  } catch (...) {
    return Failure(2, kZeroBuffer);
  }
}

Failure current_exception_failure() noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    const char* text = e.what();
    if (text != nullptr && *text != '\0') return unexpected_failure(text);
  } catch (...) {
  }
  return unexpected_failure("an unexpected failure with no description");
}

void release_export(std::uint64_t handle, const HandleKind* kind, CallStatus* status) noexcept {
  run_call<void>(status, [&]() -> CallOutcome<void> {
    auto released = handles::release(handle, kind);
    if (!released) return std::unexpected(unexpected_failure(released.error()));
    return {};
  });
}

}  // namespace velmorant::abi
