/* A C11 program that reaches the sample definition's shared library through the generated header
 * alone: the contract version, a free function with a string, an object's life, a failed lifting
 * and a stale handle. Exits non-zero at the first surprise. */
#include <stdio.h>
#include <string.h>

#include "velmorant/velmorant.h"

static int failures = 0;

static void check(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

static VelmorantByteBuffer bytes_of(const char *text) {
  VelmorantCallStatus status = {0, {0, 0, NULL}};
  VelmorantBorrowedBytes borrowed = {(int32_t)strlen(text), (const uint8_t *)text};
  return velmorant_ffi_buffer_from_bytes(borrowed, &status);
}

static int status_is(VelmorantCallStatus *status, int8_t code, const char *message) {
  int ok = status->code == code && status->error_buf.len == strlen(message) &&
           memcmp(status->error_buf.data, message, strlen(message)) == 0;
  velmorant_ffi_buffer_free(status->error_buf, NULL);
  status->code = 0;
  status->error_buf.capacity = 0;
  status->error_buf.len = 0;
  status->error_buf.data = NULL;
  return ok;
}

int main(void) {
  VelmorantCallStatus status = {0, {0, 0, NULL}};
  check(velmorant_contract_version() == VELMORANT_CONTRACT_VERSION, "contract version");
  check(velmorant_checksum_func_echo() == velmorant_checksum_func_echo(), "checksum is constant");

  VelmorantByteBuffer echoed = velmorant_func_echo(bytes_of("hello"), &status);
  check(status.code == 0 && echoed.len == 5 && memcmp(echoed.data, "hello", 5) == 0, "echo");
  velmorant_ffi_buffer_free(echoed, NULL);

  check(velmorant_func_flip(2, &status) == 0, "flip of 2 returns the zero value");
  check(status_is(&status, 2, "Failed to convert arg 'value':\nunexpected byte for Boolean"), "flip of 2 fails");

  uint8_t absent = 0;
  VelmorantBorrowedBytes no_clock = {1, &absent};
  uint64_t counter = velmorant_counter_new(40, velmorant_ffi_buffer_from_bytes(no_clock, &status), &status);
  check(status.code == 0 && counter != 0 && counter % 2 == 0, "constructor");
  check(velmorant_counter_add(velmorant_object_clone(counter, &status), 2, &status) == 42, "method");
  velmorant_counter_free(counter, &status);
  check(status.code == 0, "release");
  check(velmorant_counter_add(counter, 1, &status) == 0, "stale handle returns the zero value");
  check(status.code == 2, "stale handle fails with code 2");
  velmorant_ffi_buffer_free(status.error_buf, NULL);

  if (failures == 0) printf("ok\n");
  return failures == 0 ? 0 : 1;
}
