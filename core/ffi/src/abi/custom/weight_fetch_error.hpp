// The converter of WeightFetchError.
#pragma once

#include "abi/custom/detail.hpp"

namespace velmorant::abi {

template <>
struct Converter<ai::weights::WeightFetchError> {
  using T = ai::weights::WeightFetchError;
  static void write(WireWriter& out, const T& e) {
    custom_detail::write_kind(out, e.kind);
    if (e.kind == T::Kind::NoSpace) out.write<std::uint64_t>(e.needed);
    if (e.kind == T::Kind::Failed) Converter<std::string>::write(out, e.message);
  }
  static LiftResult<T> try_read(WireReader& in) {
    auto kind = custom_detail::read_kind<T::Kind>(in, 3, "WeightFetchError");
    if (!kind) return std::unexpected(std::move(kind.error()));
    T e;
    e.kind = *kind;
    if (e.kind == T::Kind::NoSpace) VELMORANT_ABI_READ(std::uint64_t, e.needed)
    if (e.kind == T::Kind::Failed) VELMORANT_ABI_READ(std::string, e.message)
    return e;
  }
};

template <>
struct CatchAll<ai::weights::WeightFetchError> {
  static ai::weights::WeightFetchError failed(std::string message) {
    ai::weights::WeightFetchError e;
    e.kind = ai::weights::WeightFetchError::Kind::Failed;
    e.message = std::move(message);
    return e;
  }
};

}  // namespace velmorant::abi
