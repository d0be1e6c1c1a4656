/* The C types every export of the core library shares. This file is the one source of them: the
 * generator copies the block between the two marker lines into the public header, and the core's
 * runtime includes it directly. Plain C11. */
#ifndef VELMORANT_ABI_C_TYPES_H
#define VELMORANT_ABI_C_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- runtime types: begin */
/* Bytes owned by the core. Only the core frees them (velmorant_ffi_buffer_free); the application
 * owns a buffer the core handed it until it passes the buffer back. */
typedef struct VelmorantByteBuffer {
  uint64_t capacity;
  uint64_t len;
  uint8_t *data;
} VelmorantByteBuffer;

/* The application's bytes, lent to one call and copied by the core. */
typedef struct VelmorantBorrowedBytes {
  int32_t len;
  const uint8_t *data;
} VelmorantBorrowedBytes;

/* How a call ended: 0 success, 1 declared error (error_buf holds it), 2 unexpected failure
 * (error_buf holds the message's UTF-8 bytes), 3 cancelled (asynchronous calls only). The caller
 * sets code 0 and a zero error_buf before the call. */
typedef struct VelmorantCallStatus {
  int8_t code;
  VelmorantByteBuffer error_buf;
} VelmorantCallStatus;

/* Called by the core with the poll's data word and 0 (ready: complete the future) or 1 (poll again). */
typedef void (*VelmorantFutureContinuation)(uint64_t data, int8_t poll_result);

/* The application's answer to an asynchronous callback method, with or without a result. */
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

/* Filled in by the application before an asynchronous callback slot returns; the core calls
 * callback(callback_data) exactly once, when it has taken the answer or stopped waiting for it. */
typedef struct VelmorantForeignFutureDroppedCallback {
  uint64_t callback_data;
  void (*callback)(uint64_t callback_data);
} VelmorantForeignFutureDroppedCallback;
/* ---- runtime types: end */

#ifdef __cplusplus
}
#endif

#endif /* VELMORANT_ABI_C_TYPES_H */
