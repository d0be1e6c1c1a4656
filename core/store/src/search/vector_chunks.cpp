#include "velmorant/store/search/vector_chunks.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <string>
#include <tuple>
#include <vector>

#include "velmorant/store/documents/json_writer.hpp"

namespace velmorant::search {
namespace {

// The vector extension's own tables behind `message_vec` (the pinned version's layout): where each
// row lives, each chunk's slot bitmap and slot rowids, and the chunks of the first vector column
// (`embedding`), `dims` bytes per slot.
// With a model (?2 not null), only the rows of its partition; a row whose chunk is missing stays,
// so that reading it reports the damage.
constexpr std::string_view kPlaces =
    "SELECT r.rowid, r.chunk_id, r.chunk_offset FROM json_each(?1) j\n"
    "             CROSS JOIN message_vec_rowids r ON r.rowid = j.value\n"
    "             LEFT JOIN message_vec_chunks c ON c.chunk_id = r.chunk_id\n"
    "             WHERE ?2 IS NULL OR c.chunk_id IS NULL OR c.partition00 = ?2";
constexpr const char* kChunks = "message_vec_chunks";
constexpr const char* kVectorChunks = "message_vec_vector_chunks00";
// The chunks of the second vector column (`coarse`), and the chunks of one model.
constexpr const char* kBitChunks = "message_vec_vector_chunks01";
constexpr std::string_view kModelChunks =
    "SELECT chunk_id, size, validity, rowids FROM message_vec_chunks WHERE partition00 = ?1 ORDER BY chunk_id";
constexpr std::string_view kChunksAfter =
    "SELECT chunk_id FROM message_vec_chunks WHERE partition00 = ?1 AND chunk_id > ?2 ORDER BY chunk_id LIMIT ?3";
// Without an order the scan takes an index that holds both columns (a few bytes a row) instead of
// the table's own rows; the pairs are sorted here.
constexpr std::string_view kMessageAccounts = "SELECT id, account_id FROM message";

struct Place {
  std::int64_t chunk = 0;
  std::int64_t slot = 0;
  std::int64_t rowid = 0;
  auto operator<=>(const Place&) const = default;
};

CoreError damaged(std::int64_t rowid, const std::string& what) {
  return CoreError::store("the vector table is damaged: row " + std::to_string(rowid) + " " + what,
                          StoreFailure::Corrupt);
}

// One read-only blob handle moved from row to row of one column.
class BlobCursor {
 public:
  BlobCursor(sqlite3* db, const char* table, const char* column) : db_(db), table_(table), column_(column) {}
  BlobCursor(const BlobCursor&) = delete;
  BlobCursor& operator=(const BlobCursor&) = delete;
  ~BlobCursor() {
    if (blob_ != nullptr) sqlite3_blob_close(blob_);
  }
  // SQLITE_OK once the handle is on `row`; after a failure the handle is closed.
  int move_to(std::int64_t row) {
    int rc = SQLITE_OK;
    if (blob_ == nullptr) {
      rc = sqlite3_blob_open(db_, "main", table_, column_, row, 0, &blob_);
    } else {
      rc = sqlite3_blob_reopen(blob_, row);
    }
    if (rc != SQLITE_OK && blob_ != nullptr) {
      sqlite3_blob_close(blob_);
      blob_ = nullptr;
    }
    return rc;
  }
  std::int64_t size() const { return sqlite3_blob_bytes(blob_); }
  int read(void* out, std::int64_t n, std::int64_t offset) const {
    return sqlite3_blob_read(blob_, out, static_cast<int>(n), static_cast<int>(offset));
  }

 private:
  sqlite3* db_;
  const char* table_;
  const char* column_;
  sqlite3_blob* blob_ = nullptr;
};

Status read_places(db::Connection& conn, std::span<const std::int64_t> rowids, std::size_t dims,
                   std::optional<std::int64_t> model_id,
                   const std::function<void(std::int64_t, std::span<const std::int8_t>)>& each) {
  std::vector<Place> places;
  {
    auto st = conn.prepare(kPlaces);
    if (!st) return std::unexpected(st.error());
    st->bind(1, json::ids_to_json(std::vector<std::int64_t>(rowids.begin(), rowids.end())));
    if (model_id) st->bind(2, *model_id);
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      const std::int64_t rowid = st->int64(0);
      if (st->column_type(1) != SQLITE_INTEGER || st->column_type(2) != SQLITE_INTEGER)
        return std::unexpected(damaged(rowid, "has no chunk and slot"));
      places.push_back(Place{st->int64(1), st->int64(2), rowid});
    }
  }
  std::sort(places.begin(), places.end());
  places.erase(std::unique(places.begin(), places.end()), places.end());

  sqlite3* db = conn.handle();
  BlobCursor vectors(db, kVectorChunks, "vectors");
  BlobCursor validity(db, kChunks, "validity");
  BlobCursor slots(db, kChunks, "rowids");
  const auto n = static_cast<std::int64_t>(dims);
  std::vector<std::int8_t> buffer(dims);
  std::int64_t chunk = 0;
  bool on_chunk = false;
  for (const Place& p : places) {
    const auto where = [&p] {
      return "(chunk " + std::to_string(p.chunk) + ", slot " + std::to_string(p.slot) + ")";
    };
    if (!on_chunk || p.chunk != chunk) {
      on_chunk = false;
      for (BlobCursor* c : {&vectors, &validity, &slots}) {
        if (int rc = c->move_to(p.chunk); rc != SQLITE_OK) {
          const int primary = rc & 0xff;
          if (primary == SQLITE_NOMEM || primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_IOERR)
            return std::unexpected(conn.last_error(rc));
          return std::unexpected(damaged(p.rowid, where() + ": its chunk is missing or unreadable"));
        }
      }
      chunk = p.chunk;
      on_chunk = true;
    }
    if (p.slot < 0 || p.slot / 8 >= validity.size() || (p.slot + 1) * 8 > slots.size() ||
        (p.slot + 1) * n > vectors.size()) {
      return std::unexpected(damaged(p.rowid, where() + ": the slot lies outside its chunk"));
    }
    unsigned char bit = 0;
    std::int64_t held = 0;
    unsigned char le[8];
    if (int rc = validity.read(&bit, 1, p.slot / 8); rc != SQLITE_OK) return std::unexpected(conn.last_error(rc));
    if (int rc = slots.read(le, 8, p.slot * 8); rc != SQLITE_OK) return std::unexpected(conn.last_error(rc));
    for (int i = 7; i >= 0; --i) held = static_cast<std::int64_t>((static_cast<std::uint64_t>(held) << 8) | le[i]);
    if ((bit & (1U << (p.slot % 8))) == 0) return std::unexpected(damaged(p.rowid, where() + ": the slot is empty"));
    if (held != p.rowid) {
      return std::unexpected(damaged(p.rowid, where() + ": the slot holds row " + std::to_string(held)));
    }
    if (int rc = vectors.read(buffer.data(), n, p.slot * n); rc != SQLITE_OK)
      return std::unexpected(conn.last_error(rc));
    each(p.rowid, buffer);
  }
  return {};
}

Status read_bit_chunks(db::Connection& conn, std::int64_t model_id, std::size_t bytes,
                       const std::function<void(std::int64_t, std::int64_t, std::span<const std::uint8_t>)>& each,
                       const std::stop_token& stop) {
  const auto stopped = [] { return std::unexpected(CoreError::store("the read of the sign bits was stopped")); };
  // Message ids in order with their accounts: a row's account by binary search.
  std::vector<std::pair<std::int64_t, std::int64_t>> accounts;
  {
    auto st = conn.prepare(kMessageAccounts);
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      accounts.emplace_back(st->int64(0), st->int64(1));
      if (accounts.size() % 65536 == 0 && stop.stop_requested()) return stopped();
    }
  }
  std::sort(accounts.begin(), accounts.end());
  auto st = conn.prepare(kModelChunks);
  if (!st) return std::unexpected(st.error());
  st->bind(1, model_id);
  BlobCursor bits(conn.handle(), kBitChunks, "vectors");
  std::vector<std::uint8_t> buffer;
  const auto n = static_cast<std::int64_t>(bytes);
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    if (stop.stop_requested()) return stopped();
    const std::int64_t chunk = st->int64(0);
    const std::int64_t size = st->int64(1);
    const auto damaged_chunk = [&](const std::string& what) {
      return CoreError::store("the vector table is damaged: chunk " + std::to_string(chunk) + " " + what,
                              StoreFailure::Corrupt);
    };
    const auto validity = st->blob(2);
    const auto slots = st->blob(3);
    if (size < 0 || static_cast<std::int64_t>(validity.size()) * 8 < size ||
        static_cast<std::int64_t>(slots.size()) < size * 8) {
      return std::unexpected(damaged_chunk("has fewer slot records than slots"));
    }
    if (int rc = bits.move_to(chunk); rc != SQLITE_OK) {
      const int primary = rc & 0xff;
      if (primary == SQLITE_NOMEM || primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_IOERR)
        return std::unexpected(conn.last_error(rc));
      return std::unexpected(damaged_chunk("has no sign bits"));
    }
    if (bits.size() < size * n) return std::unexpected(damaged_chunk("has fewer sign bits than slots"));
    buffer.resize(static_cast<std::size_t>(size * n));
    if (size > 0) {
      if (int rc = bits.read(buffer.data(), size * n, 0); rc != SQLITE_OK) return std::unexpected(conn.last_error(rc));
    }
    for (std::int64_t slot = 0; slot < size; ++slot) {
      if ((validity[static_cast<std::size_t>(slot / 8)] & (1U << (slot % 8))) == 0) continue;
      std::uint64_t le = 0;
      for (int i = 7; i >= 0; --i) le = (le << 8) | slots[static_cast<std::size_t>(slot * 8 + i)];
      const auto rowid = static_cast<std::int64_t>(le);
      auto found = std::lower_bound(accounts.begin(), accounts.end(), std::pair{rowid, INT64_MIN});
      if (found == accounts.end() || found->first != rowid) continue;  // the message is gone
      each(rowid, found->second,
           std::span<const std::uint8_t>(buffer).subspan(static_cast<std::size_t>(slot * n), bytes));
    }
  }
  return {};
}

// Runs `read` in one read transaction unless `conn` is already in one.
Status in_one_state(db::Connection& conn, const std::function<Status()>& read) {
  const bool own = !conn.in_transaction();
  if (own) {
    if (auto ok = conn.exec("BEGIN"); !ok) return ok;
  }
  Status done = read();
  if (own) {
    auto ended = conn.exec(done ? "COMMIT" : "ROLLBACK");
    if (done && !ended) return ended;
  }
  return done;
}

// Reads the last byte of `cursor`'s row (the row's whole overflow chain is walked to reach it).
int read_last_byte(BlobCursor& cursor, std::int64_t row) {
  if (int rc = cursor.move_to(row); rc != SQLITE_OK) return rc;
  if (cursor.size() <= 0) return SQLITE_OK;
  unsigned char last = 0;
  return cursor.read(&last, 1, cursor.size() - 1);
}

}  // namespace

Result<std::optional<std::int64_t>> walk_chunks(db::Connection& conn, std::int64_t model_id, std::int64_t after,
                                                std::size_t count) {
  std::vector<std::int64_t> chunks;
  {
    auto st = conn.prepare(kChunksAfter);
    if (!st) return std::unexpected(st.error());
    st->bind(1, model_id).bind(2, after).bind(3, static_cast<std::int64_t>(count));
    auto read = db::collect(*st, [](const db::Statement& row) { return row.int64(0); });
    if (!read) return std::unexpected(read.error());
    chunks = std::move(*read);
  }
  if (chunks.empty()) return std::optional<std::int64_t>{};
  sqlite3* db = conn.handle();
  BlobCursor vectors(db, kVectorChunks, "vectors");
  BlobCursor validity(db, kChunks, "validity");
  BlobCursor slots(db, kChunks, "rowids");
  for (std::int64_t chunk : chunks) {
    for (BlobCursor* c : {&vectors, &validity, &slots}) {
      // A chunk that cannot be read is passed over: a search that needs it reports the damage.
      if (int rc = read_last_byte(*c, chunk); rc != SQLITE_OK) {
        const int primary = rc & 0xff;
        if (primary == SQLITE_NOMEM || primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_IOERR)
          return std::unexpected(conn.last_error(rc));
      }
    }
  }
  return std::optional<std::int64_t>(chunks.back());
}

Status read_sign_bits(db::Connection& conn, std::int64_t model_id, std::size_t bytes,
                      const std::function<void(std::int64_t, std::int64_t, std::span<const std::uint8_t>)>& each,
                      std::stop_token stop) {
  return in_one_state(conn, [&] { return read_bit_chunks(conn, model_id, bytes, each, stop); });
}

Status read_int8_vectors(db::Connection& conn, std::span<const std::int64_t> rowids, std::size_t dims,
                         const std::function<void(std::int64_t, std::span<const std::int8_t>)>& each,
                         std::optional<std::int64_t> model_id) {
  if (rowids.empty()) return {};
  // The places and the chunks must come from one state of the database: a write between them
  // could move a row's vector to a new chunk.
  return in_one_state(conn, [&] { return read_places(conn, rowids, dims, model_id, each); });
}

}  // namespace velmorant::search
