#include "velmorant/store/documents/ai_work.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>

namespace velmorant::ai_work {
namespace {

constexpr std::array<std::string_view, 3> kTasks{"triage", "summarize", "embed"};

}  // namespace

std::string_view task_word(AiWorkTask task) { return kTasks[static_cast<std::size_t>(task)]; }

std::optional<AiWorkTask> task_from_word(std::string_view word) {
  for (std::size_t i = 0; i < kTasks.size(); ++i) {
    if (kTasks[i] == word) return static_cast<AiWorkTask>(i);
  }
  return std::nullopt;
}

Result<std::vector<AiWorkItem>> collect_work_rows(db::Statement& st) {
  std::vector<AiWorkItem> items;
  for (;;) {
    auto row = st.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto word = st.get_text(1);
    if (!word) return std::unexpected(word.error());
    auto lane = st.get_int64(2);
    if (!lane) return std::unexpected(lane.error());
    auto task = task_from_word(*word);
    if (!task || *lane < 1 || *lane > 5) continue;
    auto id = st.get_int64(0);
    if (!id) return std::unexpected(id.error());
    auto attempts = st.get_int64(3);
    if (!attempts) return std::unexpected(attempts.error());
    if (*attempts < 0 || *attempts > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(CoreError::store(fmt::format("Integer {} out of range at index 3", *attempts)));
    }
    items.push_back(AiWorkItem{*id, *task, static_cast<std::uint8_t>(*lane - 1), static_cast<std::uint32_t>(*attempts)});
  }
  return items;
}

}  // namespace velmorant::ai_work
