// The call frame: statuses of declared errors, failed liftings and unexpected failures, and the
// runtime buffer exports.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "abi/call.hpp"
#include "abi/runtime_exports.h"

namespace velmorant::abi {
namespace {

std::string status_text(CallStatus& status) {
  OwnedBuffer owned(status.error_buf);
  status.error_buf = kZeroBuffer;
  return text_of(owned.get());
}

struct Probe {
  int runs = 0;
};

// A stand-in export: (flag: bool, names: [string]) -> u32, declared error u32 (code 1).
std::uint32_t sample_export(Probe& probe, std::int8_t flag, ByteBuffer names, CallStatus* status) {
  OwnedBuffer names_buffer(names);
  return run_call<std::uint32_t>(status, [&]() -> CallOutcome<std::uint32_t> {
    auto flag_v = lift_bool_arg("flag", flag);
    if (!flag_v) return std::unexpected(std::move(flag_v.error()));
    auto names_v = lift_arg<std::vector<std::string>>("names", names_buffer);
    if (!names_v) return std::unexpected(std::move(names_v.error()));
    ++probe.runs;
    if (names_v->empty()) return std::unexpected(declared_error(std::int32_t{4}));
    if (names_v->front() == "throw") throw std::runtime_error("boom");
    if (names_v->front() == "throw nothing") throw 42;
    if (names_v->front() == "throw empty") throw std::runtime_error("");
    return static_cast<std::uint32_t>(names_v->size());
  });
}

ByteBuffer names_buffer(std::vector<std::string> names) { return lower(names); }

TEST(CallFrame, SucceedsAndLeavesTheStatusUntouched) {
  Probe probe;
  CallStatus status{0, kZeroBuffer};
  EXPECT_EQ(sample_export(probe, 1, names_buffer({"a", "b"}), &status), 2u);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(status.error_buf.data, nullptr);
}

TEST(CallFrame, DeclaredErrorIsCodeOneWithTheLoweredValue) {
  Probe probe;
  CallStatus status{0, kZeroBuffer};
  EXPECT_EQ(sample_export(probe, 1, names_buffer({}), &status), 0u);
  EXPECT_EQ(status.code, 1);
  EXPECT_EQ(status_text(status), std::string("\0\0\0\4", 4));
}

TEST(CallFrame, FailedLiftingNamesTheArgumentAndNeverRunsTheBody) {
  struct Case {
    std::int8_t flag;
    ByteBuffer names;
    std::string expected;
  };
  static std::uint8_t junk[] = {0, 0, 0, 0, 9};
  static std::uint8_t bad_utf8[] = {0, 0, 0, 1, 0, 0, 0, 1, 0xFF};
  auto copy = [](std::span<const std::uint8_t> b) { return copy_buffer(b); };
  const std::vector<Case> cases = {
      {2, names_buffer({"a"}), "Failed to convert arg 'flag':\nunexpected byte for Boolean"},
      {1, copy(junk), "Failed to convert arg 'names':\njunk data left in buffer after lifting (count: 1)"},
      {1, copy(bad_utf8), "Failed to convert arg 'names':\ninvalid utf-8 sequence of 1 bytes from index 0"},
      {1, ByteBuffer{4, 8, junk}, "Failed to convert arg 'names':\ninvalid byte buffer: len 8 is above capacity 4"},
      {1, ByteBuffer{4, 0, nullptr},
       "Failed to convert arg 'names':\ninvalid byte buffer: null data with len 0 and capacity 4"},
  };
  for (const auto& c : cases) {
    Probe probe;
    CallStatus status{0, kZeroBuffer};
    EXPECT_EQ(sample_export(probe, c.flag, c.names, &status), 0u);
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(status_text(status), c.expected);
    EXPECT_EQ(probe.runs, 0);
  }
}

TEST(CallFrame, UnexpectedFailuresCarryTheirTextOrSayTheyHaveNone) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"throw", "boom"},
      {"throw nothing", "an unexpected failure with no description"},
      {"throw empty", "an unexpected failure with no description"}};
  for (const auto& [name, expected] : cases) {
    Probe probe;
    CallStatus status{0, kZeroBuffer};
    EXPECT_EQ(sample_export(probe, 1, names_buffer({name}), &status), 0u);
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(status_text(status), expected);
  }
}

TEST(CallFrame, BufferResultsFailWithTheZeroBuffer) {
  CallStatus status{0, kZeroBuffer};
  ByteBuffer out = run_call<ByteBuffer>(&status, []() -> CallOutcome<ByteBuffer> { throw std::runtime_error("x"); });
  EXPECT_EQ(out.data, nullptr);
  EXPECT_EQ(out.capacity, 0u);
  EXPECT_EQ(status_text(status), "x");
}

TEST(RuntimeExports, BufferFromBytesCopiesAndFreeAcceptsEmptyBuffers) {
  const std::uint8_t bytes[] = {1, 2, 3};
  ByteBuffer copy = velmorant_ffi_buffer_from_bytes({3, bytes}, nullptr);
  EXPECT_EQ(copy.len, 3u);
  EXPECT_EQ(copy.capacity, 3u);
  EXPECT_EQ(std::memcmp(copy.data, bytes, 3), 0);
  velmorant_ffi_buffer_free(copy, nullptr);
  ByteBuffer none = velmorant_ffi_buffer_from_bytes({0, nullptr}, nullptr);
  EXPECT_EQ(none.capacity, 0u);
  EXPECT_EQ(none.len, 0u);
  velmorant_ffi_buffer_free(none, nullptr);
  velmorant_ffi_buffer_free(empty_buffer(), nullptr);
  EXPECT_EQ(velmorant_contract_version(), 30u);
}

TEST(RuntimeExportsDeathTest, BrokenBufferContractsStopTheProcess) {
  std::uint8_t byte = 0;
  EXPECT_DEATH(velmorant_ffi_buffer_free(ByteBuffer{1, 2, &byte}, nullptr), "invalid byte buffer");
  EXPECT_DEATH(velmorant_ffi_buffer_free(ByteBuffer{4, 0, nullptr}, nullptr), "invalid byte buffer");
  EXPECT_DEATH((void)velmorant_ffi_buffer_from_bytes({-1, &byte}, nullptr), "negative length");
  EXPECT_DEATH((void)velmorant_ffi_buffer_from_bytes({2, nullptr}, nullptr), "null data");
}

}  // namespace
}  // namespace velmorant::abi
