// The converter of ChoiceOutcome.
#pragma once

#include "abi/custom/detail.hpp"

namespace velmorant::abi {

template <>
struct Converter<ChoiceOutcome> {
  static void write(WireWriter& out, const ChoiceOutcome& c) {
    out.write<std::int32_t>(c.chosen ? 1 : 2);
    if (c.chosen) out.write<std::uint32_t>(*c.chosen);
  }
  static LiftResult<ChoiceOutcome> try_read(WireReader& in) {
    auto number = in.read_case(2, "ChoiceOutcome");
    if (!number) return std::unexpected(std::move(number.error()));
    if (*number == 2) return ChoiceOutcome::refusal();
    std::uint32_t index = 0;
    VELMORANT_ABI_READ(std::uint32_t, index)
    return ChoiceOutcome::pick(index);
  }
};

}  // namespace velmorant::abi
