#pragma once

// Readers and writers of the byte format for the built-in kinds, and the two generic routines
// every call uses: lift a value from a buffer the core returned (the whole buffer must be used,
// and it is released on every path) and lower a value into a new core buffer.
//
// Converter<T> reads and writes T inside a buffer; TopLevel<T> passes T as an argument or result
// of an exported function (machine values, bare string bytes, or one encoded value).

#include <bit>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "velmorant/bindings/runtime/binding_error.hpp"
#include "velmorant/bindings/runtime/buffer.hpp"

namespace velmorant::bindings {

using Bytes = std::vector<std::uint8_t>;

template <class T>
struct Converter;

// The fewest bytes one encoded value of T takes: bounds a count read from the buffer, so that a
// made-up count can never make a reader reserve more than the buffer could hold.
template <class T>
constexpr std::size_t minWireSize() {
  if constexpr (requires { Converter<T>::kMinWireSize; }) {
    return Converter<T>::kMinWireSize;
  } else {
    return 1;
  }
}

template <>
struct Converter<bool> {
  static constexpr std::size_t kMinWireSize = 1;
  static std::expected<bool, BindingError> read(BufferReader& reader) {
    auto byte = reader.readByte();
    if (!byte) return std::unexpected(byte.error());
    return *byte != 0;
  }
  static void write(BufferWriter& writer, bool value) { writer.writeByte(value ? 1 : 0); }
};

template <>
struct Converter<std::uint8_t> {
  static constexpr std::size_t kMinWireSize = 1;
  static std::expected<std::uint8_t, BindingError> read(BufferReader& reader) {
    return reader.readUInt8();
  }
  static void write(BufferWriter& writer, std::uint8_t value) { writer.writeByte(value); }
};

// 32- and 64-bit integers and floats: big-endian bit patterns of their width.
template <class T, class Bits>
struct FixedWidthConverter {
  static constexpr std::size_t kMinWireSize = sizeof(Bits);
  static std::expected<T, BindingError> read(BufferReader& reader) {
    if constexpr (sizeof(Bits) == 4) {
      auto raw = reader.readInt32();
      if (!raw) return std::unexpected(raw.error());
      return std::bit_cast<T>(static_cast<Bits>(*raw));
    } else {
      auto raw = reader.readInt64();
      if (!raw) return std::unexpected(raw.error());
      return std::bit_cast<T>(static_cast<Bits>(*raw));
    }
  }
  static void write(BufferWriter& writer, T value) {
    if constexpr (sizeof(Bits) == 4) {
      writer.writeInt32(static_cast<std::int32_t>(std::bit_cast<Bits>(value)));
    } else {
      writer.writeInt64(static_cast<std::int64_t>(std::bit_cast<Bits>(value)));
    }
  }
};

template <> struct Converter<std::int32_t> : FixedWidthConverter<std::int32_t, std::uint32_t> {};
template <> struct Converter<std::uint32_t> : FixedWidthConverter<std::uint32_t, std::uint32_t> {};
template <> struct Converter<std::int64_t> : FixedWidthConverter<std::int64_t, std::uint64_t> {};
template <> struct Converter<std::uint64_t> : FixedWidthConverter<std::uint64_t, std::uint64_t> {};
template <> struct Converter<float> : FixedWidthConverter<float, std::uint32_t> {};
template <> struct Converter<double> : FixedWidthConverter<double, std::uint64_t> {};

template <>
struct Converter<std::string> {
  static constexpr std::size_t kMinWireSize = 4;
  static std::expected<std::string, BindingError> read(BufferReader& reader) {
    auto count = reader.readCount(1);
    if (!count) return std::unexpected(count.error());
    auto bytes = reader.readBytes(*count);
    if (!bytes) return std::unexpected(bytes.error());
    return repairUtf8(*bytes);
  }
  static void write(BufferWriter& writer, const std::string& value) { writer.writeString(value); }
};

template <class T>
struct Converter<std::optional<T>> {
  static constexpr std::size_t kMinWireSize = 1;
  static std::expected<std::optional<T>, BindingError> read(BufferReader& reader) {
    auto tag = reader.readByte();
    if (!tag) return std::unexpected(tag.error());
    if (*tag == 0) return std::optional<T>();
    if (*tag != 1) return std::unexpected(BindingError::unexpectedOptionalTag());
    auto value = Converter<T>::read(reader);
    if (!value) return std::unexpected(value.error());
    return std::optional<T>(std::move(*value));
  }
  static void write(BufferWriter& writer, const std::optional<T>& value) {
    if (!value) {
      writer.writeByte(0);
      return;
    }
    writer.writeByte(1);
    Converter<T>::write(writer, *value);
  }
};

// Sequences; bytes (a count then the raw bytes) share the encoding of a sequence of u8.
template <class T>
struct Converter<std::vector<T>> {
  static constexpr std::size_t kMinWireSize = 4;
  static std::expected<std::vector<T>, BindingError> read(BufferReader& reader) {
    auto count = reader.readCount(minWireSize<T>());
    if (!count) return std::unexpected(count.error());
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      auto bytes = reader.readBytes(*count);
      if (!bytes) return std::unexpected(bytes.error());
      return std::vector<T>(bytes->begin(), bytes->end());
    } else {
      std::vector<T> items;
      items.reserve(*count);
      for (std::size_t i = 0; i < *count; ++i) {
        auto item = Converter<T>::read(reader);
        if (!item) return std::unexpected(item.error());
        items.push_back(std::move(*item));
      }
      return items;
    }
  }
  static void write(BufferWriter& writer, const std::vector<T>& items) {
    writer.writeCount(items.size());
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      writer.writeBytes(items);
    } else {
      for (const auto& item : items) Converter<T>::write(writer, item);
    }
  }
};

// Reads one value with Conv from a buffer the core handed over: the whole buffer must be used
// (incompleteData otherwise), and the buffer is released whatever the outcome.
template <class Conv>
auto liftWith(VelmorantByteBuffer buffer) -> decltype(Conv::read(std::declval<BufferReader&>())) {
  BufferReader reader(ByteBuffer::view(buffer));
  auto value = Conv::read(reader);
  if (value && reader.remaining() != 0) value = std::unexpected(BindingError::incompleteData());
  ByteBuffer::free(buffer);
  return value;
}

template <class T>
std::expected<T, BindingError> liftFromBuffer(VelmorantByteBuffer buffer) {
  return liftWith<Converter<T>>(buffer);
}

// Writes one value with Conv and copies it into a new core buffer, which the receiving export
// owns.
template <class Conv, class T>
VelmorantByteBuffer lowerWith(const T& value) {
  BufferWriter writer;
  Conv::write(writer, value);
  return ByteBuffer::fromBytes(writer.bytes());
}

template <class T>
VelmorantByteBuffer lowerIntoBuffer(const T& value) {
  return lowerWith<Converter<T>>(value);
}

// How T passes as an argument or result of an exported function. The default is one encoded
// value in a buffer; the generated object and callback converters pass 64-bit handles.
template <class T>
struct TopLevel {
  using Raw = VelmorantByteBuffer;
  static Raw lower(const T& value) { return lowerIntoBuffer(value); }
  static std::expected<T, BindingError> lift(Raw raw) { return liftFromBuffer<T>(raw); }
};

// A value passed as one encoded value in a buffer, with a converter other than Converter<T>.
template <class Conv, class T>
struct BufferedTopLevel {
  using Raw = VelmorantByteBuffer;
  static Raw lower(const T& value) { return lowerWith<Conv>(value); }
  static std::expected<T, BindingError> lift(Raw raw) { return liftWith<Conv>(raw); }
};

// An optional callback value is a nullable pointer: tag 0, or tag 1 and the handle.
template <class Interface>
struct NullableCallbackConverter {
  using Value = std::shared_ptr<Interface>;
  static constexpr std::size_t kMinWireSize = 1;
  static std::expected<Value, BindingError> read(BufferReader& reader) {
    auto tag = reader.readByte();
    if (!tag) return std::unexpected(tag.error());
    if (*tag == 0) return Value();
    if (*tag != 1) return std::unexpected(BindingError::unexpectedOptionalTag());
    return Converter<Value>::read(reader);
  }
  static void write(BufferWriter& writer, const Value& value) {
    if (!value) {
      writer.writeByte(0);
      return;
    }
    writer.writeByte(1);
    Converter<Value>::write(writer, value);
  }
};

template <>
struct TopLevel<bool> {
  using Raw = std::int8_t;
  static Raw lower(bool value) { return value ? 1 : 0; }
  static std::expected<bool, BindingError> lift(Raw raw) { return raw != 0; }
};

template <class T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
struct TopLevel<T> {
  using Raw = T;
  static Raw lower(T value) { return value; }
  static std::expected<T, BindingError> lift(Raw raw) { return raw; }
};

// A string passes as its bare UTF-8 bytes; a null buffer is the empty string.
template <>
struct TopLevel<std::string> {
  using Raw = VelmorantByteBuffer;
  static Raw lower(const std::string& value) { return ByteBuffer::fromString(value); }
  static std::expected<std::string, BindingError> lift(Raw raw) {
    std::string text = repairUtf8(ByteBuffer::view(raw));
    ByteBuffer::free(raw);
    return text;
  }
};

}  // namespace velmorant::bindings
