// The schema's ordered migrations: the text at index i brings the schema to version i + 1.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"

namespace velmorant::migrations {

inline constexpr std::uint32_t kSchemaVersion = 34;

// All migration texts in order (kSchemaVersion of them).
std::span<const std::string_view> list();

// Brings the writer connection's schema up to date, one "BEGIN DEFERRED" transaction per
// migration. A database newer than this build is refused (nothing is changed).
[[nodiscard]] Status migrate(db::Connection& conn);
// The same, stopping after version `target` (for upgrade tests).
[[nodiscard]] Status migrate_to(db::Connection& conn, std::uint32_t target);

}  // namespace velmorant::migrations
