// The converter of CoreError, the store's error type: its kinds are listed in another order than
// the interface's cases and it carries more than the wire does.
#pragma once

#include <cstdint>
#include <limits>

#include "abi/converter.hpp"
#include "velmorant/store/foundation/error.hpp"

namespace velmorant::abi {

// CoreError: the case number of its kind (Store 1, InvalidArgument 2, NotConfigured 3, NotFound 4,
// UnsyncedChanges 5), then the case's field: the message (the feature for NotConfigured) as a
// string, nothing for NotFound, the count as an unsigned 32-bit number (a larger count is written
// as the largest).
template <>
struct Converter<CoreError> {
  static void write(WireWriter& out, const CoreError& error) {
    out.write<std::int32_t>(wire_tag(error.kind));
    switch (error.kind) {
      case CoreError::Kind::Store:
      case CoreError::Kind::InvalidArgument:
      case CoreError::Kind::NotConfigured:
        Converter<std::string>::write(out, error.message);
        break;
      case CoreError::Kind::NotFound:
        break;
      case CoreError::Kind::UnsyncedChanges: {
        constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
        out.write<std::uint32_t>(static_cast<std::uint32_t>(error.count < kMax ? error.count : kMax));
        break;
      }
    }
  }

  static LiftResult<CoreError> try_read(WireReader& in) {
    auto number = in.read_case(5, "CoreError");
    if (!number) return std::unexpected(std::move(number.error()));
    const auto kind = *kind_from_wire_tag(static_cast<std::uint8_t>(*number));
    switch (kind) {
      case CoreError::Kind::Store:
      case CoreError::Kind::InvalidArgument:
      case CoreError::Kind::NotConfigured: {
        auto message = Converter<std::string>::try_read(in);
        if (!message) return std::unexpected(std::move(message.error()));
        CoreError error;
        error.kind = kind;
        error.message = std::move(*message);
        return error;
      }
      case CoreError::Kind::NotFound:
        return CoreError::not_found();
      case CoreError::Kind::UnsyncedChanges: {
        auto count = in.read<std::uint32_t>();
        if (!count) return std::unexpected(std::move(count.error()));
        return CoreError::unsynced_changes(*count);
      }
    }
    return CoreError::not_found();
  }
};

}  // namespace velmorant::abi
