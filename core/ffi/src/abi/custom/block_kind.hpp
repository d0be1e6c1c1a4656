// The converter of BlockKind.
#pragma once

#include "abi/custom/detail.hpp"

namespace velmorant::abi {

template <>
struct Converter<BlockKind> {
  using Tag = BlockKind::Tag;
  static void write(WireWriter& out, const BlockKind& k) {
    custom_detail::write_kind(out, k.tag);
    if (k.tag == Tag::bullet || k.tag == Tag::number) out.write<std::uint8_t>(k.level);
  }
  static LiftResult<BlockKind> try_read(WireReader& in) {
    auto tag = custom_detail::read_kind<Tag>(in, 4, "BlockKind");
    if (!tag) return std::unexpected(std::move(tag.error()));
    BlockKind k{*tag, 0};
    if (k.tag == Tag::bullet || k.tag == Tag::number) VELMORANT_ABI_READ(std::uint8_t, k.level)
    return k;
  }
};

}  // namespace velmorant::abi
