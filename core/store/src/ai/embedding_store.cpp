/*
 * Registers embedding models and keeps one quantized vector per message, all inside the caller's
 * write transaction. Registering a model makes it the only active one, and store_vector accepts
 * vectors for an active model only. Vectors of a model that lost its place are then cleared by
 * repeated calls to drop_inactive_vectors, which queues their messages for embedding again. A
 * vector's rowid is its message id, and each id touched is noted in tx.changes.vectors.
 */
#include "velmorant/store/ai/embedding_store.hpp"

#include <fmt/format.h>

#include <cmath>
#include <string>
#include <vector>

#include "velmorant/store/foundation/check.hpp"
#include "velmorant/store/documents/ai_work.hpp"
#include "velmorant/store/ai/quantize.hpp"

namespace velmorant::embeddings {
namespace {

constexpr std::string_view kQuant = "int8";
constexpr std::int64_t kEmbedLane = 5;

}  // namespace

// Registering the same name, version, runtime, dims and quant again returns the id of the existing
// row, which also keeps the int8_scale it was first given.
Result<std::int64_t> register_model(WriteTx& tx, std::string_view name, std::string_view version,
                                    std::string_view runtime, std::uint32_t dims) {
  constexpr std::string_view kInsert =
      "INSERT INTO embedding_model(name, version, runtime, dims, quant, active, int8_scale)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6)\n"
      "ON CONFLICT(name, version, runtime, dims, quant) DO NOTHING";
  constexpr std::string_view kId =
      "SELECT id FROM embedding_model\n"
      " WHERE name = ?1 AND version = ?2 AND runtime = ?3 AND dims = ?4 AND quant = ?5";
  // Rows already in the right state are not written.
  constexpr std::string_view kActivate = "UPDATE embedding_model SET active = (id = ?1) WHERE active != (id = ?1)";

  // Refused before anything is written, since store_vector takes only vectors of kDims values.
  if (dims != kDims) {
    return std::unexpected(
        CoreError::invalid_argument(fmt::format("embedding model has {} dimensions, the store holds {}", dims, kDims)));
  }
  if (auto ran = tx.conn.execute(kInsert, name, version, runtime, dims, kQuant, kDefaultInt8Scale); !ran) {
    return std::unexpected(ran.error());
  }
  // The id is looked up by its key because DO NOTHING inserts no row when the model is already
  // known.
  auto id = tx.conn.query_int64(kId, name, version, runtime, dims, kQuant);
  if (!id) return std::unexpected(id.error());
  if (VL_NEVER(!*id)) return store_error("Query returned no rows");  // the row was just written or was there
  // Switches the old model off and the new one on in one statement. With model 1 active and 2 and
  // 3 inactive, registering 3 writes rows 1 and 3 and leaves 2 alone. Model 1 is then work for
  // drop_inactive_vectors.
  if (auto ran = tx.conn.execute(kActivate, **id); !ran) return std::unexpected(ran.error());
  return **id;
}

// Input, message and model are all checked before the old vector is deleted, so a rejected call
// leaves the stored vector as it was.
Status store_vector(WriteTx& tx, std::int64_t message_id, std::int64_t model_id, std::span<const float> values) {
  constexpr std::string_view kMessageExists = "SELECT EXISTS (SELECT 1 FROM message WHERE id = ?1)";
  constexpr std::string_view kScale = "SELECT int8_scale FROM embedding_model WHERE id = ?1 AND active = 1";
  constexpr std::string_view kDelete = "DELETE FROM message_vec WHERE rowid = ?1";
  constexpr std::string_view kInsert =
      "INSERT INTO message_vec(rowid, model_id, embedding, coarse)\n"
      "VALUES (?1, ?2, vec_int8(?3), vec_bit(?4))";

  // A wrong length starts this as false and skips the loop; otherwise the loop stops at the first
  // NaN or infinity. The check matters because quantize would quietly turn NaN into 0 and clamp
  // infinity to a limit.
  bool finite = values.size() == kDims;
  for (std::size_t i = 0; finite && i < values.size(); ++i) finite = std::isfinite(values[i]);
  if (!finite) {
    return std::unexpected(CoreError::invalid_argument(fmt::format("bad embedding of length {}", values.size())));
  }
  auto exists = tx.conn.query_int64(kMessageExists, message_id);
  if (!exists) return std::unexpected(exists.error());
  if (exists->value_or(0) == 0) return not_found();

  double scale = 0;
  {
    auto st = tx.conn.prepare(kScale);
    if (!st) return std::unexpected(st.error());
    st->bind(1, model_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    // Reached when the model is unknown or was switched off after the caller computed its vector.
    if (!*row) return std::unexpected(model_inactive_error());
    auto got = st->get_real(0);
    if (!got) return std::unexpected(got.error());
    scale = *got;
  }
  // Gives one signed byte and one bit per value. With a scale of 100, 0.25 becomes 25, while 1.5
  // gives 150 and is clamped to 127. The coarse bit is set for values above zero and stays clear
  // for zero and negatives.
  const QuantizedVector q = quantize(values, static_cast<float>(scale));

  // The message id is the rowid, so the old vector has to go first, whichever model it belongs to.
  if (auto ran = tx.conn.execute(kDelete, message_id); !ran) return ran;
  auto st = tx.conn.prepare(kInsert);
  if (!st) return std::unexpected(st.error());
  st->bind(1, message_id).bind(2, model_id);
  // Both blobs point into q, which has to outlive the run() call at the end.
  st->bind_blob(3, q.int8.data(), q.int8.size());
  st->bind_blob(4, q.bits.data(), q.bits.size());
  tx.changes.vectors.insert(message_id);
  return st->run();
}

// Works on one inactive model per call, lowest id first, and is meant to be repeated until it
// returns 0. A model with 250 vectors and a limit of 100 gives 100, 100, 50, then 1 for removing
// the model row itself.
Result<std::uint32_t> drop_inactive_vectors(WriteTx& tx, std::uint32_t limit) {
  constexpr std::string_view kInactive = "SELECT id FROM embedding_model WHERE active = 0 ORDER BY id LIMIT 1";
  // Any vectors of the model will do, and every batch drops what it read, so the batch needs no
  // order (an ORDER BY would sort the whole partition on every step).
  constexpr std::string_view kBatch = "SELECT rowid FROM message_vec WHERE model_id = ?1 LIMIT ?2";
  constexpr std::string_view kAnyLeft = "SELECT EXISTS (SELECT 1 FROM message_vec WHERE model_id = ?1)";
  constexpr std::string_view kDeleteModel = "DELETE FROM embedding_model WHERE id = ?1";
  constexpr std::string_view kDeleteVector = "DELETE FROM message_vec WHERE rowid = ?1";
  constexpr std::string_view kQueue = "INSERT OR IGNORE INTO ai_work(message_id, task, lane) VALUES (?1, ?2, ?3)";

  auto model = tx.conn.query_int64(kInactive);
  if (!model) return std::unexpected(model.error());
  if (!*model) return 0u;

  // The ids are collected before the loop below, so no query is still reading message_vec while
  // its rows are deleted.
  std::vector<std::int64_t> batch;
  {
    auto st = tx.conn.prepare(kBatch);
    if (!st) return std::unexpected(st.error());
    st->bind(1, **model).bind(2, limit);
    auto ids = db::collect_ids(*st);
    if (!ids) return std::unexpected(ids.error());
    batch = std::move(*ids);
  }
  if (batch.empty()) {
    // The row goes only once the model truly has no vector left: a batch of limit 0 must not
    // strand the model's vectors without a model and without queued work.
    auto left = tx.conn.query_int64(kAnyLeft, **model);
    if (!left) return std::unexpected(left.error());
    if (left->value_or(0) != 0) return 0u;
    if (auto ran = tx.conn.execute(kDeleteModel, **model); !ran) return std::unexpected(ran.error());
    return 1u;
  }
  const std::string_view embed = ai_work::task_word(AiWorkTask::Embed);
  for (std::int64_t message_id : batch) {
    if (auto ran = tx.conn.execute(kDeleteVector, message_id); !ran) return std::unexpected(ran.error());
    tx.changes.vectors.insert(message_id);
    // The message has just lost its vector, so it is queued for a new one. OR IGNORE leaves an
    // entry that is already queued as it is.
    if (auto ran = tx.conn.execute(kQueue, message_id, embed, kEmbedLane); !ran) return std::unexpected(ran.error());
  }
  tx.changes.ai_work = true;
  return static_cast<std::uint32_t>(batch.size());
}

}  // namespace velmorant::embeddings
