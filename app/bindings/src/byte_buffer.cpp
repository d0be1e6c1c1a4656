// The two core calls that copy application bytes into a core buffer and release one.

#include <limits>

#include "velmorant/bindings/runtime/buffer.hpp"
#include "velmorant/bindings/runtime/call.hpp"

namespace velmorant::bindings {

VelmorantByteBuffer ByteBuffer::fromBytes(std::span<const std::uint8_t> bytes) {
  // Checked before the narrowing cast below, which would otherwise hand the core a wrong length.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    fatalError("a value longer than 2147483647 bytes cannot cross the interface");
  }
  // An empty span may have a null data pointer, so the core gets the address of this byte with
  // length 0 instead. Being static, it outlives the call.
  static const std::uint8_t kNothing = 0;
  VelmorantBorrowedBytes borrowed{static_cast<std::int32_t>(bytes.size()),
                                  bytes.empty() ? &kNothing : bytes.data()};
  auto copied = callWithStatus([&](VelmorantCallStatus* status) {
    return velmorant_ffi_buffer_from_bytes(borrowed, status);
  });
  return valueOrFatal(std::move(copied), "copying bytes into a core buffer");
}

// The buffer must not be used after this, and a failed release stops the process.
void ByteBuffer::free(VelmorantByteBuffer buffer) {
  auto released = callWithStatus(
      [&](VelmorantCallStatus* status) { velmorant_ffi_buffer_free(buffer, status); });
  valueOrFatal(std::move(released), "releasing a core buffer");
}

}  // namespace velmorant::bindings
