#include "velmorant/store/label_uses.hpp"

#include <map>

#include "velmorant/store/aggregate.hpp"

namespace velmorant::read {
namespace {
constexpr std::string_view kTriageRow = "SELECT label, source, reason FROM triage WHERE message_id = ?1";
}  // namespace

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
  auto message = threads::triage_message(conn, thread_id);
  if (!message) return std::unexpected(message.error());
  if (!*message) return std::optional<ThreadTriageDecision>{};
  auto st = conn.prepare(kTriageRow);
  if (!st) return std::unexpected(st.error());
  st->bind(1, **message);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<ThreadTriageDecision>{};
  auto label = st->get_text(0);
  if (!label) return std::unexpected(label.error());
  auto source = st->get_text(1);
  if (!source) return std::unexpected(source.error());
  auto reason = st->get_opt_text(2);
  if (!reason) return std::unexpected(reason.error());
  return std::optional<ThreadTriageDecision>(
      ThreadTriageDecision{std::move(*source), std::move(*reason), aggregate::split_from_label(*label)});
}

}  // namespace velmorant::read
