// What every connection of the store gets after it opens: the connection pragmas, the
// `vl_norm` full-text tokenizer and the `vl_name_keys` SQL function; and the process-wide
// registration of the vector extension.
#pragma once

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"

struct fts5_api;

namespace velmorant {

namespace db {
// The five pragmas every connection runs, as one batch.
inline constexpr std::string_view kConnectionBatch =
    "PRAGMA foreign_keys = ON; PRAGMA temp_store = MEMORY; PRAGMA mmap_size = 268435456; "
    "PRAGMA cache_size = -65536; PRAGMA busy_timeout = 5000;";
// The page cache of kConnectionBatch, and the larger one a job that writes a whole mailbox in one
// transaction (the demo seeding) may take for its length: a cache that holds the transaction saves
// writing its pages to the log before the commit and finding them there again.
inline constexpr std::string_view kUsualCache = "PRAGMA cache_size = -65536";
inline constexpr std::string_view kLargeCache = "PRAGMA cache_size = -1048576";
// The writer connection's own page cache. The writer reads the database through its map, so its
// cache mostly holds the pages a job changes and pages it finds in the write-ahead log; with the 64
// MiB of kUsualCache a long first sync grew the process by that much and ran no faster
// (docs/performance-history.md, "Sync engine").
inline constexpr std::string_view kWriterCache = "PRAGMA cache_size = -16384";
// The readers map as much of the file as the library allows (2 GiB less 64 KiB) instead of the
// first 256 MiB: a search by meaning reads scattered vectors all over a large store, and each read
// through the map costs a pointer where a read outside it copies every page of its chunk's overflow
// chain through pread. The map never covers more than the file holds, so a small store's readers
// map what they did before; the pages a read touches count toward the resident set as shared file
// pages the kernel can drop, not as the program's own memory.
inline constexpr std::string_view kReaderMap = "PRAGMA mmap_size = 2147418112";
// Registers the SQL function vl_name_keys(name, email) on the connection.
[[nodiscard]] Status register_name_keys(Connection& conn);
// Registers the SQL function vl_index_later() (text_index.hpp) on the connection.
[[nodiscard]] Status register_index_later(Connection& conn);
// The pragmas, vl_norm, vl_index_later and vl_name_keys, in that order (shared by the writer and the readers).
[[nodiscard]] Status configure_connection(Connection& conn);
}  // namespace db

namespace fts {
// Registers the FTS5 tokenizer "vl_norm" on the connection ("FTS5 is not compiled in" when the
// library has no FTS5).
[[nodiscard]] Status register_norm_tokenizer(db::Connection& conn);
// The connection's FTS5 interface (same failures).
[[nodiscard]] Result<fts5_api*> fts5_interface(db::Connection& conn);
}  // namespace fts

namespace vec {
// Once per process: checks the sqlite-vec library's digest, loads it and adds its initialiser to
// SQLite's automatic-extension list. Later calls return the first call's outcome.
[[nodiscard]] Status ensure_registered();
}  // namespace vec

}  // namespace velmorant
