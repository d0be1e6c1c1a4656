// Stored embeddings: the registry of embedding models (`embedding_model`, at most one active)
// and one quantised vector per message in the vec0 table `message_vec`, partitioned by the model
// that made it. Switching models retires the old model's vectors batch by batch, queuing each
// message for a new embedding. Everything runs on the writer connection inside the caller's job.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant::embeddings {

// The one dimension count the vector table holds.
inline constexpr std::uint32_t kDims = 768;
inline constexpr double kDefaultInt8Scale = 400.0;

// Registers the model (a model seen before keeps its row and scale) and makes it the only
// active one. Any count but 768 is refused and nothing is written.
[[nodiscard]] Result<std::int64_t> register_model(WriteTx& tx, std::string_view name, std::string_view version,
                                                  std::string_view runtime, std::uint32_t dims);

// Quantises the 768 finite values with the model's scale and replaces the message's vector (of
// any model). InvalidArgument for a bad vector or a model that is not the active one; NotFound
// for an unknown message.
[[nodiscard]] Status store_vector(WriteTx& tx, std::int64_t message_id, std::int64_t model_id,
                                  std::span<const float> values);

// One step of retiring inactive models: drops up to `limit` vectors of one inactive model and
// queues an embedding for each of their messages. Answers 0 when no inactive model is left, 1
// when an inactive model had no vector left and its row was deleted, otherwise the number of
// vectors dropped.
[[nodiscard]] Result<std::uint32_t> drop_inactive_vectors(WriteTx& tx, std::uint32_t limit);

}  // namespace velmorant::embeddings
