// What the search indexes held in memory when the store last closed (each account's message dates,
// the vectors' sign bits), kept in a file beside the database, so that the next opening maps them
// where they lie (held_array.hpp) instead of building them from the tables: walking the dates'
// index and the sign bits' chunks with their overflow chains takes far longer than mapping and
// checking the file (docs/performance-history.md, "The search indexes kept in a file at closing").
//
// The file only speaks for the database state it was written from. Closing writes it (to a part
// file, flushed to disk and renamed) and then commits a fresh token naming it in
// `search_held_file`; opening takes the token out of the table in a commit of its own before any
// other write, so after a crash, or a close that wrote no file, the token is gone and the file is
// not used. A file whose token, length or digests do not match is not used either: the indexes are
// then built from the tables as before. Each section (dates, sign bits) has a digest of its own, so
// the two warm-up threads read theirs side by side.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/search/coarse_index.hpp"
#include "velmorant/store/search/date_index.hpp"

namespace velmorant::search::held_file {

using Token = std::array<std::uint8_t, 16>;

// The file beside the database file `db`.
std::filesystem::path path_of(const std::filesystem::path& db);

// Reads the token of the last close from `conn` (the writer's connection, before the writer
// starts) and removes it in one commit: nothing when there is none.
[[nodiscard]] Result<std::optional<Token>> take_token(db::Connection& conn);

// Writes the file for `dates` and, when given, `coarse` (flushed to disk before it takes its name)
// and stores its token on `conn`, inside the caller's write transaction: the token counts once
// that commits.
[[nodiscard]] Status save(db::Connection& conn, const std::filesystem::path& file,
                          const std::map<std::int64_t, AccountDates>& dates, const CoarseIndex::Held* coarse);

// The sections of the file written with `token`, their arrays mapped from it: nothing when the
// file is missing, carries another token, or its section is damaged (wrong length or digest) or
// absent.
std::optional<std::map<std::int64_t, AccountDates>> read_dates(const std::filesystem::path& file, const Token& token);
std::optional<CoarseIndex::Held> read_coarse(const std::filesystem::path& file, const Token& token);

}  // namespace velmorant::search::held_file
