#include "velmorant/store/threads/store_lookups.hpp"

#include <string_view>

namespace velmorant::containers {

Result<std::vector<std::int64_t>> threads_of_container(db::Connection& conn, std::int64_t container_id) {
  constexpr std::string_view kSql =
      "SELECT DISTINCT m.thread_id FROM message_container mc JOIN message m ON m.id = mc.message_id\n"
      " WHERE mc.container_id = ?1 ORDER BY m.thread_id";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, container_id);
  return db::collect_ids(*st);
}

Result<bool> message_in_role(db::Connection& conn, std::int64_t message_id, std::string_view role) {
  constexpr std::string_view kSql =
      "SELECT EXISTS(SELECT 1 FROM message_container mc JOIN container k ON k.id = mc.container_id\n"
      "              WHERE mc.message_id = ?1 AND k.role = ?2)";
  auto found = conn.query_int64(kSql, message_id, role);
  if (!found) return std::unexpected(found.error());
  return found->value_or(0) != 0;
}

}  // namespace velmorant::containers
