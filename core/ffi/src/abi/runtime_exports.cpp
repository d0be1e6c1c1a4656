// The runtime exports every caller of the library shares: buffers, the contract version, clone
// of handles and release of core-made callback objects, and the polled futures. The releases of
// the interface objects are generated with the objects' exports.
#include <cstdlib>
#include <cstring>

#include "abi/call.hpp"
#include "abi/futures.hpp"
#include "abi/export.hpp"

using namespace velmorant;  // NOLINT: a file of exports
using velmorant::abi::ByteBuffer;
using velmorant::abi::CallStatus;

// A broken buffer stops the process through fatal, so the status is left unwritten. The struct
// arrives by value: the caller's copy still holds the old pointer after the free, so it must not
// be used or passed here again.
VELMORANT_EXPORT void velmorant_ffi_buffer_free(VelmorantByteBuffer buffer, VelmorantCallStatus* /*status*/) {
  if (!abi::buffer_valid(buffer)) abi::fatal("velmorant_ffi_buffer_free: invalid byte buffer");
  abi::free_buffer(buffer);
}

VELMORANT_EXPORT VelmorantByteBuffer velmorant_ffi_buffer_from_bytes(VelmorantBorrowedBytes bytes,
                                                                     VelmorantCallStatus* /*status*/) {
  // The sign is tested first because the cast below would turn -1 into a huge size_t.
  if (bytes.len < 0) abi::fatal("velmorant_ffi_buffer_from_bytes: negative length");
  // Length 0 is accepted before the null test, so null data with no length is a valid empty input.
  // The result has null data where copy_buffer would give empty_buffer's address; freeing either
  // one releases nothing.
  if (bytes.len == 0) return ByteBuffer{0, 0, nullptr};
  if (bytes.data == nullptr) abi::fatal("velmorant_ffi_buffer_from_bytes: null data with a non-zero length");
  return abi::copy_buffer(std::span(bytes.data, static_cast<std::size_t>(bytes.len)));
}

VELMORANT_EXPORT std::uint32_t velmorant_contract_version(void) { return 30; }

VELMORANT_EXPORT std::uint64_t velmorant_object_clone(std::uint64_t handle, VelmorantCallStatus* status) {
  // The same number comes back, not a second handle: the entry's count goes from 1 to 2, say, and
  // two releases are then needed before the entry goes.
  if (abi::handles::clone(handle)) return handle;
  abi::unexpected_failure("cannot clone: unknown or released handle " + std::to_string(handle)).write_to(status);
  // Fills the return slot; the failure itself is in the status.
  return 0;
}

// The null kind lets this one export release callback objects of different types.
VELMORANT_EXPORT void velmorant_callback_impl_free(std::uint64_t handle, VelmorantCallStatus* status) {
  abi::release_export(handle, nullptr, status);
}

// The poll, complete and free exports of one suffix pass the same FutureKind, so a future has to
// be driven through a single suffix from start to end.
VELMORANT_EXPORT void velmorant_ffi_future_poll_buffer(std::uint64_t handle, VelmorantFutureContinuation continuation,
                                                       std::uint64_t data) {
  abi::future_poll(abi::FutureKind::Buffer, handle, continuation, data);
}
VELMORANT_EXPORT void velmorant_ffi_future_poll_handle(std::uint64_t handle, VelmorantFutureContinuation continuation,
                                                       std::uint64_t data) {
  abi::future_poll(abi::FutureKind::Handle, handle, continuation, data);
}
VELMORANT_EXPORT void velmorant_ffi_future_poll_void(std::uint64_t handle, VelmorantFutureContinuation continuation,
                                                     std::uint64_t data) {
  abi::future_poll(abi::FutureKind::Void, handle, continuation, data);
}
VELMORANT_EXPORT VelmorantByteBuffer velmorant_ffi_future_complete_buffer(std::uint64_t handle,
                                                                          VelmorantCallStatus* status) {
  // future_complete returns one result type for all three kinds; the member read here has to match
  // the FutureKind passed.
  return abi::future_complete(abi::FutureKind::Buffer, handle, status).buffer;
}
VELMORANT_EXPORT std::uint64_t velmorant_ffi_future_complete_handle(std::uint64_t handle, VelmorantCallStatus* status) {
  return abi::future_complete(abi::FutureKind::Handle, handle, status).handle;
}
VELMORANT_EXPORT void velmorant_ffi_future_complete_void(std::uint64_t handle, VelmorantCallStatus* status) {
  (void)abi::future_complete(abi::FutureKind::Void, handle, status);
}
VELMORANT_EXPORT void velmorant_ffi_future_free_buffer(std::uint64_t handle) {
  abi::future_free(abi::FutureKind::Buffer, handle);
}
VELMORANT_EXPORT void velmorant_ffi_future_free_handle(std::uint64_t handle) {
  abi::future_free(abi::FutureKind::Handle, handle);
}
VELMORANT_EXPORT void velmorant_ffi_future_free_void(std::uint64_t handle) {
  abi::future_free(abi::FutureKind::Void, handle);
}
