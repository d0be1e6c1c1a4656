// Row-stepping helpers the read queries share: step once and map, a checked unsigned 32-bit
// column, and VL_TRY for row mappers (every row of a statement: `db::collect`).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"

// In a function returning a Result: `auto var = (expr);`, returning its error when it failed.
#define VL_TRY(var, expr) \
  auto var = (expr);      \
  if (!var) return std::unexpected(var.error())

namespace velmorant::rows {

// An integer column that must fit in 0..4294967295.
[[nodiscard]] inline Result<std::uint32_t> get_u32(const db::Statement& st, int col) {
  auto v = st.get_int64(col);
  if (!v) return std::unexpected(v.error());
  if (*v < 0 || *v > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(CoreError::store("integer out of range for a 32-bit count"));
  return static_cast<std::uint32_t>(*v);
}

// Steps once: the mapped row, or nothing when the statement is done.
template <class T, class Map>
[[nodiscard]] Result<std::optional<T>> next_row(db::Statement& st, Map&& map) {
  auto row = st.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<T>{};
  auto v = map(st);
  if (!v) return std::unexpected(v.error());
  return std::optional<T>(std::move(*v));
}

}  // namespace velmorant::rows
