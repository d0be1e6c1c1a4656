#include "velmorant/store/accounts/label_uses.hpp"

#include <map>

#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/triage/triage_why.hpp"

namespace velmorant::read {
Result<std::vector<std::pair<std::int64_t, std::uint32_t>>> label_uses(db::Connection& conn,
                                                                      std::vector<std::int64_t> thread_ids) {
  std::map<std::int64_t, std::uint32_t> counts;
  for (std::int64_t thread_id : thread_ids) {
    auto shown = labels::shown_thread_labels(conn, thread_id);
    if (!shown) return std::unexpected(shown.error());
    for (std::int64_t label : *shown) ++counts[label];
  }
  return std::vector<std::pair<std::int64_t, std::uint32_t>>(counts.begin(), counts.end());
}

Result<std::optional<ThreadTriageDecision>> thread_triage_decision(db::Connection& conn, std::int64_t thread_id) {
  auto why = queries::triage_why(conn, thread_id);
  if (!why) return std::unexpected(why.error());
  if (!*why) return std::optional<ThreadTriageDecision>{};
  DecidingTriage& found = **why;
  return std::optional<ThreadTriageDecision>(
      ThreadTriageDecision{std::move(found.row.source), std::move(found.row.reason), found.split});
}

}  // namespace velmorant::read
