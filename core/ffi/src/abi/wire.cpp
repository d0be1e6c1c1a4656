/*
 * Checks, copies and frees the byte buffers that cross the library's boundary, and turns values
 * into big-endian bytes and back. Storage comes from malloc or realloc, so a buffer that
 * WireWriter gives up can be released by free_buffer just like one from copy_buffer. WireReader
 * moves a position over bytes it does not own and answers bad input with a LiftError, while
 * exhausted memory ends in fatal. read_count yields a length that take then checks against the
 * bytes left; text needs check_utf8 as well, since take does not look at the content.
 */
#include "abi/wire.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace velmorant::abi {
namespace {

// The storage of every empty buffer the core hands out: a real address that owns nothing.
alignas(8) std::uint8_t kNoStorage[8];

std::string unsigned_text(std::size_t n) { return std::to_string(n); }

}  // namespace

void fatal(std::string_view what) noexcept {
  std::fprintf(stderr, "velmorant: fatal: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

ByteBuffer empty_buffer() noexcept { return ByteBuffer{0, 0, kNoStorage}; }

bool buffer_valid(const ByteBuffer& buffer) noexcept {
  if (buffer.len > buffer.capacity) return false;
  if (buffer.data == nullptr && (buffer.len != 0 || buffer.capacity != 0)) return false;
  return true;
}

void free_buffer(const ByteBuffer& buffer) noexcept {
  // kNoStorage is a static array, so passing it to free would be undefined behaviour.
  if (buffer.data != nullptr && buffer.capacity != 0 && buffer.data != kNoStorage) std::free(buffer.data);
}

ByteBuffer copy_buffer(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return empty_buffer();
  auto* data = static_cast<std::uint8_t*>(std::malloc(bytes.size()));
  if (data == nullptr) fatal("out of memory allocating a byte buffer");
  std::memcpy(data, bytes.data(), bytes.size());
  return ByteBuffer{bytes.size(), bytes.size(), data};
}

// Call it only when buffer_valid failed: the last return takes null data for granted, since the
// other broken rule has been ruled out by then.
std::string OwnedBuffer::problem() const {
  if (buffer_.len > buffer_.capacity) {
    return "invalid byte buffer: len " + std::to_string(buffer_.len) + " is above capacity " +
           std::to_string(buffer_.capacity);
  }
  return "invalid byte buffer: null data with len " + std::to_string(buffer_.len) + " and capacity " +
         std::to_string(buffer_.capacity);
}

// Walks one sequence at a time, and each error index is that of the lead byte. From index 0, E2 82
// is incomplete, E2 28 A1 is invalid with 1 byte and E2 82 28 is invalid with 2.
std::expected<void, LiftError> check_utf8(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  auto invalid = [](std::size_t len, std::size_t at) {
    return lift_error("invalid utf-8 sequence of " + unsigned_text(len) + " bytes from index " + unsigned_text(at));
  };
  auto incomplete = [](std::size_t at) {
    return lift_error("incomplete utf-8 byte sequence from index " + unsigned_text(at));
  };
  auto continuation = [](std::uint8_t b) { return (b & 0xC0) == 0x80; };
  while (i < n) {
    const std::uint8_t first = bytes[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    // C0 and C1 fall through to the last branch: they could only start overlong forms of ASCII.
    if (first >= 0xC2 && first <= 0xDF) {
      if (i + 1 >= n) return incomplete(start);
      if (!continuation(bytes[i + 1])) return invalid(1, start);
      i += 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
      if (i + 1 >= n) return incomplete(start);
      const std::uint8_t second = bytes[i + 1];
      // The second byte's range depends on the first: after E0 it starts at A0 to refuse overlong
      // forms, after ED it stops at 9F to refuse the surrogates U+D800 to U+DFFF.
      const bool ok = (first == 0xE0 && second >= 0xA0 && second <= 0xBF) ||
                      (first >= 0xE1 && first <= 0xEC && continuation(second)) ||
                      (first == 0xED && second >= 0x80 && second <= 0x9F) ||
                      (first >= 0xEE && continuation(second));
      if (!ok) return invalid(1, start);
      if (i + 2 >= n) return incomplete(start);
      if (!continuation(bytes[i + 2])) return invalid(2, start);
      i += 3;
    } else if (first >= 0xF0 && first <= 0xF4) {
      if (i + 1 >= n) return incomplete(start);
      const std::uint8_t second = bytes[i + 1];
      // F0 needs 90 or more, again against overlong forms, and F4 stops at 8F because U+10FFFF is
      // the last code point.
      const bool ok = (first == 0xF0 && second >= 0x90 && second <= 0xBF) ||
                      (first >= 0xF1 && first <= 0xF3 && continuation(second)) ||
                      (first == 0xF4 && second >= 0x80 && second <= 0x8F);
      if (!ok) return invalid(1, start);
      if (i + 2 >= n) return incomplete(start);
      if (!continuation(bytes[i + 2])) return invalid(2, start);
      if (i + 3 >= n) return incomplete(start);
      if (!continuation(bytes[i + 3])) return invalid(3, start);
      i += 4;
    } else {
      return invalid(1, start);
    }
  }
  return {};
}

std::unexpected<LiftError> WireReader::not_enough(std::size_t needed) const {
  return lift_error("not enough bytes remaining in buffer (" + unsigned_text(remaining()) + " < " +
                    unsigned_text(needed) + ")");
}

LiftResult<bool> WireReader::read_bool() {
  auto byte = read<std::uint8_t>();
  if (!byte) return std::unexpected(std::move(byte.error()));
  if (*byte > 1) return lift_error("unexpected byte for Boolean");
  return *byte == 1;
}

LiftResult<std::size_t> WireReader::read_count() {
  auto count = read<std::int32_t>();
  if (!count) return std::unexpected(std::move(count.error()));
  if (*count < 0) return lift_error("number too small to fit in target type");
  return static_cast<std::size_t>(*count);
}

LiftResult<std::span<const std::uint8_t>> WireReader::take(std::size_t count) {
  // Nothing is consumed on failure. The span returned on success is a view into the reader's input
  // and must not outlive it.
  if (remaining() < count) return not_enough(count);
  auto out = bytes_.subspan(pos_, count);
  pos_ += count;
  return out;
}

LiftResult<std::int32_t> WireReader::read_case(std::int32_t cases, std::string_view type_name) {
  auto number = read<std::int32_t>();
  if (!number) return std::unexpected(std::move(number.error()));
  // One unsigned comparison covers both ends. With 3 cases, 3 gives 2 and passes, 4 gives 3 and
  // fails, and 0 wraps to 4294967295 and fails.
  if (static_cast<std::uint32_t>(*number) - 1u >= static_cast<std::uint32_t>(cases)) {
    return lift_error("Invalid " + std::string(type_name) + " enum value: " + std::to_string(*number));
  }
  return *number;
}

WireWriter::~WireWriter() { std::free(data_); }

void WireWriter::write_count(std::size_t count) {
  if (count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw LowerError("value too long to lower: " + std::to_string(count) + " items or bytes");
  }
  write<std::int32_t>(static_cast<std::int32_t>(count));
}

void WireWriter::append(const std::uint8_t* bytes, std::size_t count) {
  if (count == 0) return;
  const std::size_t needed = len_ + count;
  if (needed > capacity_) {
    // With 6 bytes held in a capacity of 8, 20 more need 26: doubling gives only 16, so 26 is
    // used. A first write of 4 bytes gets 8.
    std::size_t grown = capacity_ * 2;
    if (grown < needed) grown = needed;
    if (grown < 8) grown = 8;
    auto* data = static_cast<std::uint8_t*>(std::realloc(data_, grown));
    if (data == nullptr) fatal("out of memory growing a byte buffer");
    data_ = data;
    capacity_ = grown;
  }
  std::memcpy(data_ + len_, bytes, count);
  len_ = needed;
}

ByteBuffer WireWriter::into_buffer() noexcept {
  if (data_ == nullptr) return empty_buffer();
  // The capacity can exceed the length here. Clearing data_ next leaves the destructor nothing to
  // free, so the storage has one owner.
  ByteBuffer out{capacity_, len_, data_};
  data_ = nullptr;
  len_ = capacity_ = 0;
  return out;
}

}  // namespace velmorant::abi
