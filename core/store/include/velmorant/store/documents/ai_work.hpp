// Rows of the on-device work queue (`ai_work`): the task stored as a word, the lane stored as
// 1 to 5. Every read of the queue decodes its rows with `ai_work::collect_work_rows`.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"

namespace velmorant {

enum class AiWorkTask : std::uint8_t { Triage, Summarize, Embed };

struct AiWorkItem {
  std::int64_t message_id = 0;
  AiWorkTask task = AiWorkTask::Triage;
  std::uint8_t lane = 0;  // 0 to 4: the stored lane minus one
  std::uint32_t attempts = 0;
  friend bool operator==(const AiWorkItem&, const AiWorkItem&) = default;
};

namespace ai_work {

// "triage", "summarize", "embed".
std::string_view task_word(AiWorkTask task);
// Exactly one of the three words (letter case counts).
std::optional<AiWorkTask> task_from_word(std::string_view word);

// Decodes every row of a bound statement that selects message_id, task, lane, attempts in this
// order. Rows with an unknown task word or a lane outside 1 to 5 are skipped; a failing step or a
// column that cannot be read as its type (attempts outside 0..4294967295) ends the read.
[[nodiscard]] Result<std::vector<AiWorkItem>> collect_work_rows(db::Statement& st);

// Prepares `sql` through the connection's statement cache, binds `args` to ?1, ?2, ... and
// decodes the rows.
template <class... Args>
[[nodiscard]] Result<std::vector<AiWorkItem>> collect_work_rows(db::Connection& conn, std::string_view sql,
                                                                const Args&... args) {
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(st.error());
  st->bind_all(args...);
  return collect_work_rows(*st);
}

}  // namespace ai_work
}  // namespace velmorant
