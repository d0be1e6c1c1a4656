// The migration runner: reads the schema version, refuses a database newer than this build, and
// runs each missing migration in its own deferred transaction that also records the new version.
#include "velmorant/store/schema/migrations.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "schema/migration_texts.hpp"
#include "velmorant/store/foundation/check.hpp"

namespace velmorant::migrations {
namespace {

constexpr std::string_view kReadVersion = "PRAGMA user_version";
constexpr std::string_view kBegin = "BEGIN DEFERRED";
constexpr std::string_view kCommit = "COMMIT";
constexpr std::string_view kRollback = "ROLLBACK";

std::array<std::string_view, kSchemaVersion> gather() {
  std::array<std::string_view, kSchemaVersion> all{};
  auto early = texts::early();
  auto late = texts::late();
  // Both halves together must be exactly the schema's versions.
  if (VL_NEVER(early.size() + late.size() != all.size())) return all;
  auto next = std::copy(early.begin(), early.end(), all.begin());
  std::copy(late.begin(), late.end(), next);
  return all;
}

Result<std::uint32_t> read_version(db::Connection& conn) {
  auto v = conn.query_int64(kReadVersion);
  if (!v) return std::unexpected(v.error());
  // SQLite keeps a signed 32-bit value; the store reads it as unsigned.
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(v->value_or(0)));
}

// Runs the text that brings the schema to `version`, with the version mark, in one transaction.
// On failure the transaction is rolled back and the failing statement's error returned.
Status run_one(db::Connection& conn, std::uint32_t version, std::string_view text) {
  auto fail = [&conn](CoreError err) -> Status {
    if (conn.in_transaction()) (void)conn.exec(kRollback);
    return std::unexpected(std::move(err));
  };
  if (text.empty()) return store_error(fmt::format("no migration text for version {}", version));
  // A failed BEGIN leaves any transaction that was already open to its owner.
  if (auto s = conn.exec(kBegin); !s) return std::unexpected(s.error());
  if (auto s = conn.exec(text); !s) return fail(s.error());
  if (auto s = conn.exec(fmt::format("PRAGMA user_version = {}", version)); !s) return fail(s.error());
  if (auto s = conn.exec(kCommit); !s) return fail(s.error());
  return {};
}

}  // namespace

std::span<const std::string_view> list() {
  static const std::array<std::string_view, kSchemaVersion> all = gather();
  return all;
}

Status migrate(db::Connection& conn) { return migrate_to(conn, kSchemaVersion); }

Status migrate_to(db::Connection& conn, std::uint32_t target) {
  auto version = read_version(conn);
  if (!version) return std::unexpected(version.error());
  if (*version > kSchemaVersion) {
    return store_error(fmt::format("database version {} is newer than this build ({})", *version, kSchemaVersion));
  }
  auto texts = list();
  const std::uint32_t last = std::min(target, kSchemaVersion);
  for (std::uint32_t v = *version; v < last; ++v) {
    if (auto s = run_one(conn, v + 1, texts[v]); !s) return s;
  }
  return {};
}

}  // namespace velmorant::migrations
