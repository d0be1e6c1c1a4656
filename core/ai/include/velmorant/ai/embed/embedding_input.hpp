// What the embedding network consumes: texts cut, tokenised, looked up in the model's token
// table on disk, scaled and packed as half-precision floats, one fixed-length sequence per text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/ai/runtime.hpp"

namespace velmorant::ai::embed {

inline constexpr std::string_view kQueryPrefix = "task: search result | query: ";
inline constexpr std::string_view kDocumentPrefix = "title: none | text: ";
inline constexpr std::size_t kCharsKept = 8000;
inline constexpr std::uint32_t kQueryLength = 64;
inline constexpr std::uint32_t kDocumentLength = 256;
inline constexpr std::uint32_t kStartId = 2;
inline constexpr std::uint32_t kEndId = 1;
inline constexpr std::uint32_t kTableRows = 262'144;
inline constexpr std::uint32_t kRowWidth = 512;
inline constexpr std::size_t kRowBytes = kRowWidth * 2;
inline constexpr std::uint64_t kTableBytes = std::uint64_t{kTableRows} * kRowBytes;
// The float nearest to √512 (bits 0x41B504F3).
inline constexpr float kScale = 22.627417f;

// The packed input of one request.
struct EmbeddingTensors {
  std::string model_path;  // as text; bytes that are not UTF-8 become U+FFFD
  std::string function;    // "embed_64" or "embed_256"
  std::uint32_t sequence_len = 0;
  std::uint32_t hidden_size = kRowWidth;
  std::vector<std::uint32_t> token_counts;  // filled positions per text, 2 to sequence_len
  // texts × sequence_len × 512 half floats, little-endian; positions past a text's count are 0.
  std::vector<std::uint8_t> inputs_embeds;
  WorkPriority priority = WorkPriority::Utility;
};

// One loaded model: its tokenizer and its open token table. Shared read-only; requests on one
// model take turns reading the table.
class EmbeddingInputModel;

// Fails "bad tokenizer" (missing, unreadable, not UTF-8, not a definition we can read) or
// "no token table".
[[nodiscard]] std::expected<std::shared_ptr<EmbeddingInputModel>, AiError> load_embedding_input_model(
    const std::filesystem::path& tokenizer_path, const std::filesystem::path& table_path);

// Builds the tensors of the texts, queries or documents. Fails, with nothing returned, "tokenizer",
// "token outside the table" or "token table"; the model stays usable.
[[nodiscard]] std::expected<EmbeddingTensors, AiError> embedding_tensors(
    const EmbeddingInputModel& model, std::span<const std::string> texts, bool query,
    WorkPriority priority, std::string_view model_path);

// The first 8,000 characters of UTF-8 text (all of it when shorter), cut between characters.
[[nodiscard]] std::string_view kept_text(std::string_view text);

// bfloat16 bits → float, scaled by kScale, → IEEE half bits with round-to-nearest-even.
[[nodiscard]] std::uint16_t scaled_half(std::uint16_t bfloat16);

}  // namespace velmorant::ai::embed
