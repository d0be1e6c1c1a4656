// The read shape and the plain write shape of the core's operations, shared by their bodies.
#pragma once

#include <type_traits>
#include <utility>

#include "velmorant/ffi/core.hpp"

namespace velmorant::core_calls {

// Gets the store (its failure returned unchanged) and runs `op(Store&)` on it: a read takes its
// own pooled reader inside `op`; a store command runs its own writer job there.
template <class Op>
auto on_store(Core& core, Op op) -> std::invoke_result_t<Op&, Store&> {
  auto opened = core.store();
  if (!opened) return std::unexpected(std::move(opened.error()));
  return op(**opened);
}

}  // namespace velmorant::core_calls
