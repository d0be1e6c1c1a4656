// The converter of DocBlock.
#pragma once

#include "abi/custom/detail.hpp"

namespace velmorant::abi {

template <>
struct Converter<DocBlock> {
  static void write(WireWriter& out, const DocBlock& block) {
    out.write<std::int32_t>(static_cast<std::int32_t>(block.index()) + 1);
    if (const auto* text = std::get_if<TextBlock>(&block)) {
      Converter<TextBlock>::write(out, *text);
    } else {
      Converter<TableBlock>::write(out, std::get<TableBlock>(block));
    }
  }
  static LiftResult<DocBlock> try_read(WireReader& in) {
    auto number = in.read_case(2, "DocBlock");
    if (!number) return std::unexpected(std::move(number.error()));
    if (*number == 1) {
      TextBlock text;
      VELMORANT_ABI_READ(TextBlock, text)
      return DocBlock(std::move(text));
    }
    TableBlock table;
    VELMORANT_ABI_READ(TableBlock, table)
    return DocBlock(std::move(table));
  }
};


}  // namespace velmorant::abi
