#include "velmorant/store/sync/local_change.hpp"

#include <string_view>

namespace velmorant::local_change {

Result<bool> named_by_outbox(db::Connection& conn, std::int64_t message_id) {
  constexpr std::string_view kSql =
      "SELECT EXISTS (SELECT 1 FROM pending_mutation p, json_each(p.targets) t\n"
      " WHERE p.state IN ('queued', 'inflight', 'acked') AND t.value = ?1)";
  auto found = conn.query_int64(kSql, message_id);
  if (!found) return std::unexpected(found.error());
  return found->value_or(0) != 0;
}

Result<bool> message_has_local_change(db::Connection& conn, std::int64_t message_id) {
  constexpr std::string_view kDraft = "SELECT EXISTS (SELECT 1 FROM draft WHERE message_id = ?1)";
  auto draft = conn.query_int64(kDraft, message_id);
  if (!draft) return std::unexpected(draft.error());
  if (draft->value_or(0) != 0) return true;
  return named_by_outbox(conn, message_id);
}

}  // namespace velmorant::local_change
