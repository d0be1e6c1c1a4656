// Reading the vector table's chunk storage straight: chosen rows' int8 vectors, and a model's
// sign bits for the in-memory coarse index.
//
// The vector extension keeps the vectors of 128 rows in one blob (96 KB for 768 int8 values),
// and `message_vec_rowids` says which chunk and slot hold a row. A point read through the table
// costs a prepared lookup and a walk of the chunk's overflow pages from its start for every row;
// here the rows' places are read in one statement, sorted by chunk and slot, and each chunk is
// read through one blob handle, which keeps the overflow pages it has walked, so the rows of one
// chunk cost one walk. The bytes are the ones a point read of `embedding` gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"

namespace velmorant::search {

// Calls `each(rowid, bytes)` with the `dims` bytes of the `embedding` column of every row of
// `rowids` the vector table holds, in storage order; rows it does not hold are passed over (as a
// point read finds no row), and so are rows of another model than `model_id` where one is given.
// All rows are read from one state of the database. A row whose recorded place does not hold it (a
// missing chunk, a slot out of range, a slot marked empty or naming another row, a chunk too short)
// fails with a store error that says the vector table is damaged and names the row; nothing is read
// past the damage.
[[nodiscard]] Status read_int8_vectors(db::Connection& conn, std::span<const std::int64_t> rowids, std::size_t dims,
                                       const std::function<void(std::int64_t, std::span<const std::int8_t>)>& each,
                                       std::optional<std::int64_t> model_id = std::nullopt);

// Calls `each(rowid, account, bytes)` with the `bytes` bytes of the `coarse` column of every row
// of partition `model_id` whose message exists, with that message's account, chunk by chunk from
// the slots marked full (what a scan of the vector table joined to `message` gives, without the
// table's per-row work). All rows are read from one state of the database. A chunk whose slot
// records are shorter than its size, or whose vectors are, fails with a store error that says the
// vector table is damaged. A requested `stop` ends the read between chunks with a store error.
[[nodiscard]] Status read_sign_bits(
    db::Connection& conn, std::int64_t model_id, std::size_t bytes,
    const std::function<void(std::int64_t, std::int64_t, std::span<const std::uint8_t>)>& each,
    std::stop_token stop = {});

// Walks the chunks of partition `model_id` after chunk `after`, at most `count` of them in chunk
// order: each chunk's vectors and slot records are read to their last byte, which walks their
// overflow chains, so that a later read of any slot of them through the same connection's map
// finds every page on its way mapped. Reads nothing else and keeps nothing. Gives the last chunk
// walked, nothing once no chunk is left.
[[nodiscard]] Result<std::optional<std::int64_t>> walk_chunks(db::Connection& conn, std::int64_t model_id,
                                                              std::int64_t after, std::size_t count);

}  // namespace velmorant::search
