/*
 * Discards one draft of a conversation by one of two routes: a draft with a row in the draft table
 * goes to discard_draft, and one without is moved to the trash through the outbox.
 */
#include "velmorant/store/drafts/draft_discard.hpp"

#include <vector>

#include "velmorant/store/changes/outbox.hpp"
#include "velmorant/store/drafts/draft_send.hpp"

namespace velmorant::drafts {

Result<std::string> discard_draft_message(WriteTx& tx, std::int64_t thread_id, std::int64_t message_id) {
  constexpr std::string_view kDraftFolder =
      "SELECT c.id FROM message m\n"
      "  JOIN message_container mc ON mc.message_id = m.id\n"
      "  JOIN container c ON c.id = mc.container_id AND c.role = 'drafts'\n"
      " WHERE m.id = ?1 AND m.thread_id = ?2 AND m.is_draft = 1\n"
      "   AND NOT EXISTS (SELECT 1 FROM message_container t JOIN container tc ON tc.id = t.container_id\n"
      "                    WHERE t.message_id = m.id AND tc.role = 'trash')";
  constexpr std::string_view kDraftOf = "SELECT id FROM draft WHERE message_id = ?1";
  constexpr std::string_view kOthers = "SELECT id FROM message WHERE thread_id = ?1 AND id != ?2 ORDER BY id";

  // The result holds an optional: an error is a failed query, while an empty value means the
  // message is not a draft of this thread in a Drafts folder, or is already in the trash.
  auto folder = tx.conn.query_int64(kDraftFolder, message_id, thread_id);
  if (!folder) return std::unexpected(folder.error());
  if (!*folder) return std::unexpected(CoreError::invalid_argument("that message isn't a draft in this conversation"));
  auto draft = tx.conn.query_int64(kDraftOf, message_id);
  if (!draft) return std::unexpected(draft.error());
  if (*draft) return discard_draft(tx, **draft);

  // The change is addressed to the thread, so the ids of its other messages go with it to single
  // out the draft.
  auto st = tx.conn.prepare(kOthers);
  if (!st) return std::unexpected(st.error());
  st->bind(1, thread_id).bind(2, message_id);
  auto others = db::collect_ids(*st);
  if (!others) return std::unexpected(others.error());
  const ThreadChange to_trash{ThreadChange::Move{Destination{Destination::Role{ContainerRole::trash}}}};
  return outbox::enqueue_change(tx, {thread_id}, *others, to_trash, **folder);
}

}  // namespace velmorant::drafts
