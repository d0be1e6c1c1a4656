// The summary work kind: a short summary of a thread's newest received message, from the message
// and up to five earlier ones, asked of the engine's generation runtimes in turn, cleaned, and
// saved with the hash of its input so that unchanged work is not redone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/ai/work.hpp"

namespace velmorant::ai::summary {

inline constexpr std::string_view kPromptVersion = "summary-v1";
inline constexpr std::uint32_t kMaxTokens = 160;
// The 525-byte system text of every summary request.
[[nodiscard]] std::string_view system_text();

// The first `count` characters of `text`.
[[nodiscard]] std::string_view take_chars(std::string_view text, std::size_t count);
// None when the text is empty after white-space splitting; otherwise its pieces joined by single
// spaces with "<" and ">" as single angle quotation marks.
[[nodiscard]] std::optional<std::string> header_line(const std::optional<std::string>& text);

// One outcome per item, in item order.
[[nodiscard]] std::vector<WorkOutcome> summarize_batch(const std::vector<AiWorkItem>& items, RunContext& context);

class SummaryKind final : public WorkKind {
 public:
  std::uint8_t kind() override { return kSummaryKind; }
  std::uint32_t batch_size() override { return 1; }
  bool ready(const AiSnapshot& snapshot) override { return snapshot.summaries; }
  bool prepare(RunContext&) override { return false; }
  Result<std::vector<WorkOutcome>> run(const std::vector<AiWorkItem>& items, RunContext& context) override {
    return summarize_batch(items, context);
  }
};

}  // namespace velmorant::ai::summary
