#include "velmorant/store/store_lookups.hpp"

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

}  // namespace velmorant::containers
