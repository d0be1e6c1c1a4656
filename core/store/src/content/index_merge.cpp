#include "velmorant/store/content/index_merge.hpp"

#include <string>
#include <string_view>

namespace velmorant::index_merge {
namespace {

// One step: at most kStepPages leaf pages written, only from a level holding 4 or more segments
// (the index's "usermerge"). A step that did nothing changes at most the command's own row.
const std::string kStep =
    "INSERT INTO message_fts(message_fts, rank) VALUES ('merge', " + std::to_string(kStepPages) + ")";
constexpr std::string_view kSavepoint = "SAVEPOINT index_merge";
constexpr std::string_view kRelease = "RELEASE index_merge";
constexpr std::string_view kUndo = "ROLLBACK TO index_merge";

}  // namespace

Result<bool> merge(db::Connection& conn, std::chrono::nanoseconds budget, const std::function<bool()>& stop) {
  const auto started = std::chrono::steady_clock::now();
  if (stop && stop()) return false;
  if (auto began = conn.exec(kSavepoint); !began) return std::unexpected(began.error());
  bool merged = false;
  for (;;) {
    const std::int64_t before = conn.total_changes();
    if (auto ran = conn.exec(kStep); !ran) {
      // Nothing of the merge stays; the job's own writes before it do.
      if (conn.in_transaction()) {
        (void)conn.exec(kUndo);
        (void)conn.exec(kRelease);
      }
      return std::unexpected(ran.error());
    }
    if (conn.total_changes() - before < 2) {
      merged = true;
      break;
    }
    if (std::chrono::steady_clock::now() - started >= budget || (stop && stop())) break;
  }
  if (auto released = conn.exec(kRelease); !released) return std::unexpected(released.error());
  return merged;
}

}  // namespace velmorant::index_merge
