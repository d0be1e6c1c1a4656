// The work kind of the `embed` tasks: registers the embedding slot's model in the store, retires
// vectors of models no longer active a batch at a time, embeds each owed message's subject and
// body as a document and hands back the store write of its vector; unloads the model after two
// idle minutes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "velmorant/ai/runtime.hpp"
#include "velmorant/ai/work.hpp"

namespace velmorant::ai::embed {

inline constexpr std::uint32_t kEmbedBatch = 32;
inline constexpr std::uint32_t kRetireBatch = 64;
inline constexpr std::chrono::seconds kIdleUnload{120};

class EmbeddingWork final : public WorkKind {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // `now`: the monotonic clock (tests give their own); empty: the steady clock.
  explicit EmbeddingWork(Clock now = {});

  std::uint8_t kind() override { return kEmbeddingKind; }
  std::uint32_t batch_size() override { return kEmbedBatch; }
  // The snapshot's embeddings flag.
  bool ready(const AiSnapshot& snapshot) override { return snapshot.embeddings; }
  // Registration, one retiring pass while one is owed (true: it removed something), idle unload.
  bool prepare(RunContext& context) override;
  Result<std::vector<WorkOutcome>> run(const std::vector<AiWorkItem>& items, RunContext& context) override;

 private:
  Clock now_;
  std::mutex mutex_;
  std::optional<std::pair<EmbeddingModelKey, std::int64_t>> registered_;
  bool cleanup_pending_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_use_;
};

// What a message is embedded as: the trimmed subject and body joined by ". ", or the one that is
// not empty; none when both are empty.
[[nodiscard]] std::optional<std::string> embedding_text(const std::optional<std::string>& subject,
                                                        const std::string& body);

}  // namespace velmorant::ai::embed
