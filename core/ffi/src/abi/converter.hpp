// One converter per interface type: `write` appends a value to a WireWriter, `try_read` reads one
// from a WireReader. The built-in kinds are here; records, enumerations, errors, objects and
// callback interfaces get theirs from the generated code. `lower` and `try_lift` convert a value
// passed alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "abi/wire.hpp"

namespace velmorant::abi {

template <class T>
struct Converter;  // specialised per interface type

// The key of an optional object or callback handle, whose C++ value is a shared pointer that may
// be null: a tag byte, then the handle when present.
template <class Handle>
struct Nullable;

// The C++ value a converter key stands for (itself, except for Nullable).
template <class Key>
struct ValueOf {
  using type = Key;
};
template <class Handle>
struct ValueOf<Nullable<Handle>> {
  using type = Handle;
};
template <class Key>
using value_of = typename ValueOf<Key>::type;

template <class T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
struct Converter<T> {
  static void write(WireWriter& out, T value) { out.write(value); }
  static LiftResult<T> try_read(WireReader& in) { return in.read<T>(); }
};

template <>
struct Converter<bool> {
  static void write(WireWriter& out, bool value) { out.write_bool(value); }
  static LiftResult<bool> try_read(WireReader& in) { return in.read_bool(); }
};

template <>
struct Converter<std::string> {
  static void write(WireWriter& out, const std::string& value) {
    out.write_count(value.size());
    out.append(reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
  }
  static LiftResult<std::string> try_read(WireReader& in) {
    auto count = in.read_count();
    if (!count) return std::unexpected(std::move(count.error()));
    auto bytes = in.take(*count);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (auto valid = check_utf8(*bytes); !valid) return std::unexpected(std::move(valid.error()));
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  }
};

template <class T>
struct Converter<std::optional<T>> {
  static void write(WireWriter& out, const std::optional<T>& value) {
    out.write<std::uint8_t>(value ? 1 : 0);
    if (value) Converter<T>::write(out, *value);
  }
  static LiftResult<std::optional<T>> try_read(WireReader& in) {
    auto tag = in.read<std::uint8_t>();
    if (!tag) return std::unexpected(std::move(tag.error()));
    if (*tag == 0) return std::optional<T>();
    if (*tag != 1) return lift_error("unexpected tag byte for Option");
    auto value = Converter<T>::try_read(in);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<T>(std::move(*value));
  }
};

template <class Handle>
struct Converter<Nullable<Handle>> {
  static void write(WireWriter& out, const Handle& value) {
    out.write<std::uint8_t>(value ? 1 : 0);
    if (value) Converter<Handle>::write(out, value);
  }
  static LiftResult<Handle> try_read(WireReader& in) {
    auto tag = in.read<std::uint8_t>();
    if (!tag) return std::unexpected(std::move(tag.error()));
    if (*tag == 0) return Handle();
    if (*tag != 1) return lift_error("unexpected tag byte for Option");
    return Converter<Handle>::try_read(in);
  }
};

// Sequences, and byte strings (std::vector<std::uint8_t>: the same wire form, each byte read as a
// fixed-size value of one byte). Room is set aside for at most the bytes that remain, whatever the
// count says.
template <class T>
struct Converter<std::vector<T>> {
  static void write(WireWriter& out, const std::vector<T>& value) {
    out.write_count(value.size());
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      out.append(value.data(), value.size());
    } else {
      for (const auto& item : value) Converter<T>::write(out, item);
    }
  }
  static LiftResult<std::vector<T>> try_read(WireReader& in) {
    auto count = in.read_count();
    if (!count) return std::unexpected(std::move(count.error()));
    std::vector<T> items;
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      const std::size_t present = in.reserve_bound(*count);
      auto bytes = in.take(present);
      items.assign(bytes->begin(), bytes->end());
      if (present < *count) return in.not_enough(1);
      return items;
    } else {
      items.reserve(in.reserve_bound(*count));
      for (std::size_t i = 0; i < *count; ++i) {
        auto item = Converter<T>::try_read(in);
        if (!item) return std::unexpected(std::move(item.error()));
        items.push_back(std::move(*item));
      }
      return items;
    }
  }
};

// A value passed alone: a string is its bare UTF-8 bytes (checked like a nested one); every
// other value is read through a reader that must end exactly at the buffer's end.
template <class T>
struct Alone {
  static ByteBuffer lower(const value_of<T>& value) {
    WireWriter out;
    Converter<T>::write(out, value);
    return out.into_buffer();
  }
  static LiftResult<value_of<T>> try_lift(std::span<const std::uint8_t> bytes) {
    WireReader in(bytes);
    auto value = Converter<T>::try_read(in);
    if (!value) return value;
    if (in.remaining() != 0) {
      return lift_error("junk data left in buffer after lifting (count: " + std::to_string(in.remaining()) + ")");
    }
    return value;
  }
};

template <>
struct Alone<std::string> {
  static ByteBuffer lower(const std::string& value) { return copy_buffer(std::string_view(value)); }
  static LiftResult<std::string> try_lift(std::span<const std::uint8_t> bytes) {
    if (auto valid = check_utf8(bytes); !valid) return std::unexpected(std::move(valid.error()));
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
};

template <class T>
[[nodiscard]] ByteBuffer lower(const T& value) {
  return Alone<T>::lower(value);
}

// Lowers a value as the type `Key` names (Nullable handles, strings alone).
template <class Key>
[[nodiscard]] ByteBuffer lower_as(const value_of<Key>& value) {
  return Alone<Key>::lower(value);
}

template <class T>
[[nodiscard]] LiftResult<value_of<T>> try_lift(std::span<const std::uint8_t> bytes) {
  return Alone<T>::try_lift(bytes);
}

// Takes the buffer over and frees it when the lift ends, whatever its outcome.
template <class T>
[[nodiscard]] LiftResult<value_of<T>> try_lift(ByteBuffer buffer) {
  OwnedBuffer owned(buffer);
  if (!owned.valid()) return lift_error(owned.problem());
  return Alone<T>::try_lift(owned.bytes());
}

// A Boolean passed alone as an 8-bit argument.
[[nodiscard]] inline LiftResult<bool> lift_bool(std::int8_t value) {
  if (value == 0) return false;
  if (value == 1) return true;
  return lift_error("unexpected byte for Boolean");
}

}  // namespace velmorant::abi
