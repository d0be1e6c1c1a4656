/* Declarations of the runtime exports, for the core's own tests (the generated public header
 * declares them for everyone else). */
#ifndef VELMORANT_ABI_RUNTIME_EXPORTS_H
#define VELMORANT_ABI_RUNTIME_EXPORTS_H

#include "abi/c_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* C linkage keeps parameter types out of the symbol name, so a declaration that differs from its
   definition in runtime_exports.cpp still links. Change both together. */
void velmorant_ffi_buffer_free(VelmorantByteBuffer buffer, VelmorantCallStatus *status);
VelmorantByteBuffer velmorant_ffi_buffer_from_bytes(VelmorantBorrowedBytes bytes, VelmorantCallStatus *status);
uint32_t velmorant_contract_version(void);
/* Object and future handles are all plain uint64_t here, so the compiler cannot catch one passed
   in place of the other. */
uint64_t velmorant_object_clone(uint64_t handle, VelmorantCallStatus *status);
void velmorant_callback_impl_free(uint64_t handle, VelmorantCallStatus *status);
void velmorant_ffi_future_poll_buffer(uint64_t handle, VelmorantFutureContinuation continuation, uint64_t data);
void velmorant_ffi_future_poll_handle(uint64_t handle, VelmorantFutureContinuation continuation, uint64_t data);
void velmorant_ffi_future_poll_void(uint64_t handle, VelmorantFutureContinuation continuation, uint64_t data);
/* Of the future calls, only the complete ones carry a status: poll and free return nothing in
   which a failure could be seen. */
VelmorantByteBuffer velmorant_ffi_future_complete_buffer(uint64_t handle, VelmorantCallStatus *status);
uint64_t velmorant_ffi_future_complete_handle(uint64_t handle, VelmorantCallStatus *status);
void velmorant_ffi_future_complete_void(uint64_t handle, VelmorantCallStatus *status);
void velmorant_ffi_future_free_buffer(uint64_t handle);
void velmorant_ffi_future_free_handle(uint64_t handle);
void velmorant_ffi_future_free_void(uint64_t handle);

#ifdef __cplusplus
}
#endif

#endif /* VELMORANT_ABI_RUNTIME_EXPORTS_H */
