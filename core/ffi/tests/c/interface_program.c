/* A C11 program that calls the core's shared library through the generated header alone: the
 * contract version, the checksums, and a few free functions with their failures. */
#include <stdio.h>
#include <string.h>

#include "velmorant/velmorant.h"

/* Counts failed checks rather than stopping at the first, so one run reports them all; main turns
   the count into the exit code. */
static int failures = 0;

static void check(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

/* A zero code and an empty error buffer. The status is passed by pointer and filled in by the
   call, so it has to start out like this. */
static VelmorantCallStatus fresh(void) {
  VelmorantCallStatus status = {0, {0, 0, NULL}};
  return status;
}

static VelmorantByteBuffer copy_in(const uint8_t *bytes, int32_t len) {
  VelmorantCallStatus status = fresh();
  VelmorantBorrowedBytes borrowed = {len, bytes};
  return velmorant_ffi_buffer_from_bytes(borrowed, &status);
}

/* Packs a case number as four bytes, highest first: 111 becomes 0, 0, 0, 111. The array ends with
   this function, so the result must not point into it. */
static VelmorantByteBuffer case_number(int32_t n) {
  uint8_t bytes[4] = {(uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
  return copy_in(bytes, 4);
}

int main(void) {
  VelmorantCallStatus status = fresh();
  check(velmorant_contract_version() == 30u, "contract version 30");
  check(velmorant_checksum_func_core_version() == velmorant_checksum_func_core_version(), "checksums are constant");

  VelmorantByteBuffer version = velmorant_func_core_version(&status);
  check(status.code == 0 && version.len == 5 && memcmp(version.data, "0.1.0", 5) == 0, "core version 0.1.0");
  velmorant_ffi_buffer_free(version, NULL);

  check(velmorant_func_max_page_len(&status) == 500u, "largest page 500");

  VelmorantByteBuffer colours = velmorant_func_label_colours(&status);
  /* A four-byte count comes first, then four bytes for each colour: 4 + 14 * 4 = 60. With the high
     byte first, the count's low byte is data[3]. */
  check(status.code == 0 && colours.len == 4 + 14 * 4 && colours.data[3] == 14, "fourteen label colours");
  velmorant_ffi_buffer_free(colours, NULL);

  VelmorantByteBuffer link = velmorant_func_command_url(case_number(111), &status);
  /* The length test comes before the memcmp, which reads the last nine bytes and would start ahead
     of the buffer if the link were shorter. */
  check(status.code == 0 && link.len > 10 && link.data[0] == 1 &&
            memcmp(link.data + link.len - 9, "/support/", 9) == 0,
        "the support command's link");
  velmorant_ffi_buffer_free(link, NULL);

  VelmorantByteBuffer none = velmorant_func_swipe_command(case_number(7), &status);
  const char *expected = "Failed to convert arg 'action':\nInvalid SwipeAction enum value: 7";
  /* The lengths are compared first, so memcmp runs only when both sides have the same number of
     bytes. */
  check(status.code == 2 && none.data == NULL && status.error_buf.len == strlen(expected) &&
            memcmp(status.error_buf.data, expected, strlen(expected)) == 0,
        "a swipe action outside its cases");
  velmorant_ffi_buffer_free(status.error_buf, NULL);
  /* The error buffer was just freed, and the old status still holds its pointer and code 2, so the
     next call gets a new one. */
  status = fresh();

  const char *html = "<p>hi</p>";
  VelmorantByteBuffer page =
      velmorant_func_sanitize_html(copy_in((const uint8_t *)html, (int32_t)strlen(html)), 2, &status);
  check(status.code == 2 && page.data == NULL, "a Boolean of 2 never reaches the sanitiser");
  velmorant_ffi_buffer_free(status.error_buf, NULL);

  if (failures == 0) printf("ok\n");
  return failures == 0 ? 0 : 1;
}
