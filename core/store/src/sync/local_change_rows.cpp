#include "velmorant/store/sync/local_change_rows.hpp"

namespace velmorant {

namespace undo {
Result<std::int64_t> delete_local_undo(db::Connection& conn, std::string_view token) {
  constexpr std::string_view kDelete = "DELETE FROM local_undo WHERE token = ?1";
  if (auto st = conn.execute(kDelete, token); !st) return std::unexpected(st.error());
  return conn.changes();
}
}  // namespace undo

namespace outbox {
Result<std::string> inverse_text(const MessageStateMap& inverse) { return inverse_to_json(inverse); }
}  // namespace outbox

}  // namespace velmorant
