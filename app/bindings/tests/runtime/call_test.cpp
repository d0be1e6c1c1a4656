/*
 * Checks how callWithStatus turns the status an export fills in into a value or an error. Lambdas
 * play the exports: each gets a zeroed status, sets a code and perhaps an error buffer, and
 * returns. Code 0 passes the returned value on, 1 decodes a declared error, 2 takes the buffer as
 * a message, 3 means cancelled, and 4 stands for an unknown code. The fixture expects no live core
 * buffer at the end, so the error buffer must be released along the way, except for the unknown
 * code, where the test frees it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/fake_core.hpp"
#include "support/test_error.hpp"
#include "velmorant/bindings/runtime/call.hpp"

namespace velmorant::bindings {
namespace {

using testing::fakeCore;
using testing::TestError;
using Raw = std::vector<std::uint8_t>;

class Calls : public ::testing::Test {
 protected:
  void SetUp() override { fakeCore().reset(); }
  void TearDown() override { EXPECT_EQ(fakeCore().live(), 0u) << "a core buffer was not released"; }

  // A fake export that answers with the given status code and error bytes (a core buffer, or the
  // all-zero buffer when errorBytes is absent).
  static auto exportAnswering(std::int8_t code, std::optional<Raw> errorBytes) {
    // Captures the bytes by value and makes the core buffer only when called, so the buffer
    // belongs to that one call.
    return [code, errorBytes](VelmorantCallStatus* status) -> std::int32_t {
      EXPECT_EQ(status->code, 0) << "the status is zeroed before the call";
      EXPECT_EQ(status->error_buf.data, nullptr);
      status->code = code;
      if (errorBytes) status->error_buf = fakeCore().buffer(*errorBytes);
      // The -1 must never reach the caller, because a nonzero code makes the result an error.
      return code == 0 ? 42 : -1;
    };
  }
};

struct StatusCase {
  const char* name;
  std::int8_t code;
  // Absent and empty differ: absent leaves the status buffer all zero, while empty hands over a
  // core buffer of length 0.
  std::optional<Raw> errorBytes;
  Error<TestError> expected;
};

TEST_F(Calls, EachStatusCodeBecomesItsOutcome) {
  const std::string r = "\xEF\xBF\xBD";
  // Under code 1 the buffer is decoded like any value: case number 2, a count of 2 and "no" give
  // Failed, while a leftover byte or case number 3 gives a binding error instead. Under code 2 the
  // whole buffer is text without a count, repaired where it is ill-formed, and a fixed message
  // takes the place of an empty one.
  const StatusCase cases[] = {
      {"declared error", 1, Raw{0, 0, 0, 2, 0, 0, 0, 2, 'n', 'o'}, TestError{TestError::Failed{"no"}}},
      {"declared error with one byte more", 1, Raw{0, 0, 0, 1, 0}, BindingError::incompleteData()},
      {"declared error with an unknown case", 1, Raw{0, 0, 0, 3}, BindingError::unexpectedEnumCase()},
      {"failure message", 2, Raw{'d', 'i', 's', 'k'}, BindingError::corePanic("disk")},
      {"failure message of bad UTF-8", 2, Raw{0xC3, 0x28}, BindingError::corePanic(r + "(")},
      {"empty failure message", 2, Raw{}, BindingError::corePanic(std::string(kCoreFailedWithoutMessage))},
      {"all-zero failure buffer", 2, std::nullopt, BindingError::corePanic(std::string(kCoreFailedWithoutMessage))},
      {"cancelled", 3, std::nullopt, BindingError::cancelled()},
      {"unknown code", 4, std::nullopt, BindingError::unexpectedCallStatusCode()},
  };
  for (const auto& c : cases) {
    auto result = callWithStatus<TestError>(exportAnswering(c.code, c.errorBytes));
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
  }
  auto ok = callWithStatus<TestError>(exportAnswering(0, std::nullopt));
  EXPECT_EQ(*ok, 42);
}

TEST_F(Calls, ADeclaredErrorFromACallThatDeclaresNoneIsUnexpectedAndItsBufferReleased) {
  // These bytes would decode as NotFound, but without an error type to decode into, the outcome is
  // unexpectedCallError. TearDown checks the release.
  auto result = callWithStatus(exportAnswering(1, Raw{0, 0, 0, 1}));
  EXPECT_EQ(result.error(), BindingError::unexpectedCallError());
}

TEST_F(Calls, AnUnknownCodeLeavesTheErrorBufferAlone) {
  // Kept outside the lambda so that the test can still free it after the call.
  VelmorantByteBuffer untouched = fakeCore().buffer({1, 2});
  auto result = callWithStatus([&](VelmorantCallStatus* status) {
    status->code = 4;
    status->error_buf = untouched;
  });
  EXPECT_EQ(result.error(), BindingError::unexpectedCallStatusCode());
  // Still alive, so the call did not release a buffer whose meaning the code leaves open.
  EXPECT_EQ(fakeCore().live(), 1u);
  ByteBuffer::free(untouched);
}

TEST_F(Calls, CallsWithoutADeclaredErrorStopTheProcessOnFailure) {
  // This style runs the test program anew for the child process instead of continuing from a bare
  // fork, which matters once other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The status buffer stays all zero, so the fixed message is expected after the name passed to
  // valueOrFatal.
  EXPECT_DEATH(valueOrFatal(callWithStatus([](VelmorantCallStatus* status) { status->code = 2; }),
                            "Core.dataDir"),
               "Core.dataDir failed: The core failed unexpectedly");
}

TEST_F(Calls, ErrorsAreValuesWithDescriptionsEqualityAndHashes) {
  EXPECT_EQ(BindingError::bufferOverflow().description(),
            "Reading the requested value would read past the end of the buffer");
  EXPECT_EQ(BindingError::unexpectedStaleHandle().description(),
            "The object in the handle map has been dropped already");
  EXPECT_EQ(BindingError::unexpectedCallError().description(), "CALL_ERROR but no errorClass specified");
  EXPECT_EQ(BindingError::corePanic("boom").description(), "boom");
  EXPECT_EQ(describe(Error<TestError>(TestError{TestError::Failed{"x"}})),
            "VelmorantCore.TestError.Failed(message: \"x\")");
  EXPECT_EQ(BindingError::corePanic("a"), BindingError::corePanic("a"));
  EXPECT_NE(BindingError::corePanic("a"), BindingError::corePanic("b"));
  EXPECT_NE(BindingError::cancelled(), BindingError::incompleteData());
  // Equal messages must also hash alike, so the two "a" failures collapse into one entry.
  std::unordered_set<BindingError> seen{BindingError::corePanic("a"), BindingError::corePanic("a"),
                                        BindingError::cancelled()};
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace velmorant::bindings
