#pragma once

// The byte format's carriers on the application side: a reader over a buffer the core returned
// (a view, never a copy), a writer that builds one value, and the two core calls that copy bytes
// into a core buffer and release one.

#include <velmorant/velmorant.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/bindings/runtime/binding_error.hpp"

namespace velmorant::bindings {

// Ends the process with the message on standard error: the contract between the two layers is
// broken (failed start-up check, status 3 of a synchronous call, a failed clone, copy or release).
[[noreturn]] void fatalError(std::string_view message);

// Decodes UTF-8, replacing each ill-formed sequence (its maximal valid prefix) with U+FFFD.
std::string repairUtf8(std::span<const std::uint8_t> bytes);

class BufferReader {
 public:
  explicit BufferReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  [[nodiscard]] std::expected<std::uint8_t, BindingError> readByte() {
    if (remaining() < 1) return std::unexpected(BindingError::bufferOverflow());
    return bytes_[offset_++];
  }
  [[nodiscard]] std::expected<std::uint8_t, BindingError> readUInt8() { return readByte(); }
  [[nodiscard]] std::expected<std::int32_t, BindingError> readInt32() {
    if (remaining() < 4) return std::unexpected(BindingError::bufferOverflow());
    std::uint32_t value;
    std::memcpy(&value, bytes_.data() + offset_, 4);
    offset_ += 4;
    if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap32(value);
    return static_cast<std::int32_t>(value);
  }
  [[nodiscard]] std::expected<std::int64_t, BindingError> readInt64() {
    if (remaining() < 8) return std::unexpected(BindingError::bufferOverflow());
    std::uint64_t value;
    std::memcpy(&value, bytes_.data() + offset_, 8);
    offset_ += 8;
    if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
    return static_cast<std::int64_t>(value);
  }
  // A view of the next count bytes; the offset is unchanged when fewer remain.
  [[nodiscard]] std::expected<std::span<const std::uint8_t>, BindingError> readBytes(
      std::size_t count) {
    if (remaining() < count) return std::unexpected(BindingError::bufferOverflow());
    auto view = bytes_.subspan(offset_, count);
    offset_ += count;
    return view;
  }
  // A 32-bit count of a string, bytes or sequence: negative counts fail, and a count of items
  // that are at least minItemBytes long each cannot exceed what the buffer still holds.
  [[nodiscard]] std::expected<std::size_t, BindingError> readCount(std::size_t minItemBytes) {
    auto count = readInt32();
    if (!count) return std::unexpected(count.error());
    if (*count < 0) {
      offset_ -= 4;
      return std::unexpected(BindingError::negativeCount());
    }
    auto size = static_cast<std::size_t>(*count);
    if (minItemBytes > 0 && size > remaining() / minItemBytes) {
      offset_ -= 4;
      return std::unexpected(BindingError::bufferOverflow());
    }
    return size;
  }

  [[nodiscard]] std::size_t offset() const { return offset_; }
  [[nodiscard]] std::size_t remaining() const { return bytes_.size() - offset_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
};

class BufferWriter {
 public:
  void writeBytes(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }
  void writeByte(std::uint8_t value) { bytes_.push_back(value); }
  void writeInt32(std::int32_t value) {
    auto bits = static_cast<std::uint32_t>(value);
    std::uint8_t out[4] = {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
                           static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
    writeBytes(out);
  }
  void writeInt64(std::int64_t value) {
    auto bits = static_cast<std::uint64_t>(value);
    std::uint8_t out[8];
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    writeBytes(out);
  }
  // A count of bytes or items; one past 2147483647 cannot be passed and stops the process.
  void writeCount(std::size_t count);
  void writeString(std::string_view text) {
    writeCount(text.size());
    writeBytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  void writeData(std::span<const std::uint8_t> bytes) {
    writeCount(bytes.size());
    writeBytes(bytes);
  }

  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Copies and releases of core buffers. Both run the start-up gate first; a failure of either is a
// broken contract and stops the process.
struct ByteBuffer {
  static VelmorantByteBuffer fromBytes(std::span<const std::uint8_t> bytes);
  static VelmorantByteBuffer fromString(std::string_view text) {
    return fromBytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  static void free(VelmorantByteBuffer buffer);
  // The bytes in use, as a view (empty when data is null).
  static std::span<const std::uint8_t> view(const VelmorantByteBuffer& buffer) {
    if (buffer.data == nullptr) return {};
    return {buffer.data, static_cast<std::size_t>(buffer.len)};
  }
};

}  // namespace velmorant::bindings
