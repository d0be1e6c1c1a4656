// The converter of GenOutcome.
#pragma once

#include "abi/custom/detail.hpp"

namespace velmorant::abi {

template <>
struct Converter<GenOutcome> {
  static void write(WireWriter& out, const GenOutcome& g) {
    out.write<std::int32_t>(g.refused ? 2 : 1);
    if (!g.refused) Converter<std::string>::write(out, g.text);
  }
  static LiftResult<GenOutcome> try_read(WireReader& in) {
    auto number = in.read_case(2, "GenOutcome");
    if (!number) return std::unexpected(std::move(number.error()));
    if (*number == 2) return GenOutcome::refusal();
    GenOutcome g;
    VELMORANT_ABI_READ(std::string, g.text)
    return g;
  }
};

}  // namespace velmorant::abi
