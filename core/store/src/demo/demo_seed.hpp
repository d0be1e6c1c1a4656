// How the demo seed stores its mailbox: slice by slice, each slice one change page followed by
// its decisions and bodies. Private to the demo seed and its tests.
#pragma once

#include <cstdint>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant::demo {

// Fillers in a slice: the records and bodies of this many are held at a time.
inline constexpr std::uint32_t kSliceFillers = 2048;

// `seed_mailbox` with `slice_fillers` fillers in a slice (at least one). Any slice size stores
// the same rows.
[[nodiscard]] Result<std::int64_t> seed_mailbox_in_slices(WriteTx& tx, std::uint32_t filler_count,
                                                          std::uint32_t slice_fillers);

}  // namespace velmorant::demo
