/* Test-only stand-in for the runtime part of the generated C header, used until the core's
 * generator provides velmorant/velmorant.h in the build tree. The runtime tests define these
 * functions themselves (tests/support/fake_core.cpp). */
#ifndef VELMORANT_VELMORANT_H
#define VELMORANT_VELMORANT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* len never exceeds capacity, and data may be null only when both are 0. The memory goes back
   through velmorant_ffi_buffer_free, not the receiver's own allocator. */
typedef struct VelmorantByteBuffer {
  uint64_t capacity;
  uint64_t len;
  uint8_t *data;
} VelmorantByteBuffer;

/* A view that passes no ownership; len is signed but must not be negative. */
typedef struct VelmorantBorrowedBytes {
  int32_t len;
  const uint8_t *data;
} VelmorantBorrowedBytes;

/* 0 is success, 1 a declared error in its wire form, 2 a failure with text; a freed future
   completes with 3. error_buf may be empty even when the code is not 0. */
typedef struct VelmorantCallStatus {
  int8_t code;
  VelmorantByteBuffer error_buf;
} VelmorantCallStatus;

/* data comes back unchanged. poll_result 0 means the future can be completed, 1 means it must be
   polled again. */
typedef void (*VelmorantFutureContinuation)(uint64_t data, int8_t poll_result);

/* return_value is meaningful only when call_status.code is 0. */
typedef struct VelmorantForeignFutureResultBuffer {
  VelmorantByteBuffer return_value;
  VelmorantCallStatus call_status;
} VelmorantForeignFutureResultBuffer;

typedef struct VelmorantForeignFutureResultVoid {
  VelmorantCallStatus call_status;
} VelmorantForeignFutureResultVoid;

typedef void (*VelmorantForeignFutureCompleteBuffer)(uint64_t callback_data,
                                                     VelmorantForeignFutureResultBuffer result);
typedef void (*VelmorantForeignFutureCompleteVoid)(uint64_t callback_data,
                                                   VelmorantForeignFutureResultVoid result);

/* Lets the receiver of a started call drop it, by passing callback_data to callback; this may also
   happen after the call has completed. */
typedef struct VelmorantForeignFutureDroppedCallback {
  uint64_t callback_data;
  void (*callback)(uint64_t);
} VelmorantForeignFutureDroppedCallback;

VelmorantByteBuffer velmorant_ffi_buffer_from_bytes(VelmorantBorrowedBytes bytes,
                                                    VelmorantCallStatus *status);
void velmorant_ffi_buffer_free(VelmorantByteBuffer buffer, VelmorantCallStatus *status);
uint32_t velmorant_contract_version(void);
uint64_t velmorant_object_clone(uint64_t handle, VelmorantCallStatus *status);
void velmorant_callback_impl_free(uint64_t handle, VelmorantCallStatus *status);

/* Each future uses one family of three, chosen by its result type: poll until the continuation
   gets 0, then complete, then free. Freeing earlier abandons the future. */
void velmorant_ffi_future_poll_buffer(uint64_t handle, VelmorantFutureContinuation continuation,
                                      uint64_t data);
VelmorantByteBuffer velmorant_ffi_future_complete_buffer(uint64_t handle,
                                                         VelmorantCallStatus *status);
void velmorant_ffi_future_free_buffer(uint64_t handle);
void velmorant_ffi_future_poll_handle(uint64_t handle, VelmorantFutureContinuation continuation,
                                      uint64_t data);
uint64_t velmorant_ffi_future_complete_handle(uint64_t handle, VelmorantCallStatus *status);
void velmorant_ffi_future_free_handle(uint64_t handle);
void velmorant_ffi_future_poll_void(uint64_t handle, VelmorantFutureContinuation continuation,
                                    uint64_t data);
void velmorant_ffi_future_complete_void(uint64_t handle, VelmorantCallStatus *status);
void velmorant_ffi_future_free_void(uint64_t handle);

#ifdef __cplusplus
}
#endif

#endif
