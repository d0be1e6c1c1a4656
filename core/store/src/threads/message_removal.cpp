#include "velmorant/store/threads/message_removal.hpp"

#include <array>
#include <string_view>

#include "velmorant/store/content/text_index.hpp"

namespace velmorant {

Status delete_message(WriteTx& tx, std::int64_t message_id) {
  // Children before their parents, the message row last: foreign keys are enforced.
  static constexpr std::array<std::string_view, 14> kSteps{
      "DELETE FROM draft_attachment WHERE draft_id IN (SELECT id FROM draft WHERE message_id = ?1)",
      "DELETE FROM draft WHERE message_id = ?1",
      "DELETE FROM sync_seen WHERE message_id = ?1",
      "DELETE FROM message_text WHERE id = ?1",
      "DELETE FROM message_html WHERE id = ?1",
      "DELETE FROM message_container WHERE message_id = ?1",
      "DELETE FROM message_label WHERE message_id = ?1",
      "DELETE FROM message_ref WHERE message_id = ?1",
      "DELETE FROM message_participant WHERE message_id = ?1",
      "DELETE FROM attachment WHERE message_id = ?1",
      "DELETE FROM triage WHERE message_id = ?1",
      "DELETE FROM summary WHERE message_id = ?1",
      "DELETE FROM message_vec WHERE rowid = ?1",
      "DELETE FROM message WHERE id = ?1",
  };
  // The text row's delete trigger takes out what the index holds, so the index must hold the row
  // as it is.
  if (auto ok = text_index::flush(tx); !ok) return ok;
  for (std::string_view sql : kSteps) {
    if (auto ran = tx.conn.execute(sql, message_id); !ran) return ran;
  }
  tx.changes.vectors.insert(message_id);
  return {};
}

}  // namespace velmorant
