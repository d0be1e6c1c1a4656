// Byte buffers and the wire format of the exported interface: the reader and writer every
// converter uses, and the lift failure with its fixed texts.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "abi/c_types.h"

namespace velmorant::abi {

using ByteBuffer = VelmorantByteBuffer;
using CallStatus = VelmorantCallStatus;

// The empty value: what a failed call returns in a buffer position.
inline constexpr ByteBuffer kZeroBuffer{0, 0, nullptr};

// Stops the process: a broken buffer contract or memory exhausted. Never returns.
[[noreturn]] void fatal(std::string_view what) noexcept;

// capacity 0, len 0 and a data pointer that is not null but owns no storage.
[[nodiscard]] ByteBuffer empty_buffer() noexcept;
// len <= capacity, and data null only with both 0.
[[nodiscard]] bool buffer_valid(const ByteBuffer& buffer) noexcept;
// Frees storage the core allocated; a capacity of 0 or a null pointer owns none.
void free_buffer(const ByteBuffer& buffer) noexcept;
// A new buffer holding a copy of `bytes` (capacity = len); empty_buffer() for no bytes.
[[nodiscard]] ByteBuffer copy_buffer(std::span<const std::uint8_t> bytes);
[[nodiscard]] inline ByteBuffer copy_buffer(std::string_view text) {
  return copy_buffer(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
[[nodiscard]] inline std::span<const std::uint8_t> bytes_of(const ByteBuffer& buffer) noexcept {
  if (buffer.data == nullptr || buffer.len == 0) return {};
  return {buffer.data, static_cast<std::size_t>(buffer.len)};
}
[[nodiscard]] inline std::string text_of(const ByteBuffer& buffer) {
  auto bytes = bytes_of(buffer);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A buffer handed to the core: freed when this goes, unless it broke the invariants (then it is
// not ours to touch and stays as it was).
class OwnedBuffer {
 public:
  explicit OwnedBuffer(ByteBuffer buffer) noexcept : buffer_(buffer), valid_(buffer_valid(buffer)) {}
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;
  ~OwnedBuffer() {
    if (valid_) free_buffer(buffer_);
  }
  [[nodiscard]] bool valid() const noexcept { return valid_; }
  [[nodiscard]] const ByteBuffer& get() const noexcept { return buffer_; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return bytes_of(buffer_); }
  // What the invalid buffer breaks, for the failure message.
  [[nodiscard]] std::string problem() const;

 private:
  ByteBuffer buffer_;
  bool valid_;
};

// Why a value could not be read. `message` is the exact text the caller reports.
struct LiftError {
  std::string message;
  friend bool operator==(const LiftError&, const LiftError&) = default;
};

template <class T>
using LiftResult = std::expected<T, LiftError>;

[[nodiscard]] inline std::unexpected<LiftError> lift_error(std::string message) {
  return std::unexpected(LiftError{std::move(message)});
}

// Lowering a string, byte string or sequence longer than 2147483647 cannot be written.
class LowerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The check of a string's bytes: nothing when valid, else "invalid utf-8 sequence of {} bytes
// from index {}" or "incomplete utf-8 byte sequence from index {}".
[[nodiscard]] std::expected<void, LiftError> check_utf8(std::span<const std::uint8_t> bytes);

// Reads one value of the wire format: big-endian, every read bounded by the bytes left.
class WireReader {
 public:
  explicit WireReader(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

  [[nodiscard]] std::size_t remaining() const noexcept { return bytes_.size() - pos_; }

  template <class T>
    requires(std::is_arithmetic_v<T>)
  [[nodiscard]] LiftResult<T> read() {
    if (remaining() < sizeof(T)) return not_enough(sizeof(T));
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, bytes_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
              std::conditional_t<sizeof(T) == 2, std::uint16_t,
              std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    U u = 0;
    for (std::uint8_t b : raw) u = static_cast<U>((u << 8) | b);
    return std::bit_cast<T>(u);
  }

  [[nodiscard]] LiftResult<bool> read_bool();
  // A string, byte string or sequence count: negative fails with "number too small to fit in
  // target type".
  [[nodiscard]] LiftResult<std::size_t> read_count();
  // `count` bytes, after the check that they are there.
  [[nodiscard]] LiftResult<std::span<const std::uint8_t>> take(std::size_t count);
  // A case number from 1 to `cases`; else "Invalid {type_name} enum value: {}".
  [[nodiscard]] LiftResult<std::int32_t> read_case(std::int32_t cases, std::string_view type_name);

  // How many items to set room aside for: never more than the bytes that remain.
  [[nodiscard]] std::size_t reserve_bound(std::size_t count) const noexcept {
    return count < remaining() ? count : remaining();
  }

  [[nodiscard]] std::unexpected<LiftError> not_enough(std::size_t needed) const;

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Grows one output buffer; its storage becomes the result buffer without a copy.
class WireWriter {
 public:
  WireWriter() = default;
  WireWriter(const WireWriter&) = delete;
  WireWriter& operator=(const WireWriter&) = delete;
  ~WireWriter();

  template <class T>
    requires(std::is_arithmetic_v<T>)
  void write(T value) {
    using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
              std::conditional_t<sizeof(T) == 2, std::uint16_t,
              std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    U u = std::bit_cast<U>(value);
    std::uint8_t raw[sizeof(T)];
    for (std::size_t i = sizeof(T); i-- > 0;) {
      raw[i] = static_cast<std::uint8_t>(u & 0xFF);
      if constexpr (sizeof(T) > 1) u = static_cast<U>(u >> 8);
    }
    append(raw, sizeof(T));
  }
  void write_bool(bool value) { write<std::uint8_t>(value ? 1 : 0); }
  // A count of at most 2147483647, as a signed 32-bit number; longer throws LowerError.
  void write_count(std::size_t count);
  void append(const std::uint8_t* bytes, std::size_t count);
  void append(std::span<const std::uint8_t> bytes) { append(bytes.data(), bytes.size()); }

  [[nodiscard]] std::size_t size() const noexcept { return len_; }
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return {data_, len_}; }
  // Hands the storage over; the writer is empty afterwards.
  [[nodiscard]] ByteBuffer into_buffer() noexcept;

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t len_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace velmorant::abi
