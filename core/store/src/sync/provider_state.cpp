#include "velmorant/store/sync/provider_state.hpp"

#include <string_view>
#include <utility>

#include "velmorant/store/accounts/label_membership.hpp"
#include "velmorant/store/threads/threading.hpp"

namespace velmorant {

namespace containers {

Result<std::set<std::int64_t>> message_containers(db::Connection& conn, std::int64_t message_id) {
  constexpr std::string_view kSql =
      "SELECT container_id FROM message_container WHERE message_id = ?1 ORDER BY container_id";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, message_id);
  auto ids = db::collect_ids(*st);
  if (!ids) return std::unexpected(ids.error());
  return std::set<std::int64_t>(ids->begin(), ids->end());
}

}  // namespace containers

namespace messages {

Result<AppliedFlags> apply_flags(WriteTx& tx, std::int64_t account_id, bool multi, std::int64_t message_id,
                                 const FlagChange& change, std::set<std::int64_t>& touched, const HeldState& held) {
  constexpr std::string_view kSetRead = "UPDATE message SET is_read = ?2 WHERE id = ?1 AND is_read IS NOT ?2";
  // Only flaggedness counts: a complete flag stays when the provider says "not flagged".
  constexpr std::string_view kSetFlagged =
      "UPDATE message SET flag_state = ?2 WHERE id = ?1 AND (flag_state = 1) IS NOT (?2 = 1)";
  constexpr std::string_view kSetFocused = "UPDATE message SET focused = ?2 WHERE id = ?1 AND focused IS NOT ?2";
  constexpr std::string_view kThreadOf = "SELECT thread_id FROM message WHERE id = ?1";

  db::Connection& conn = tx.conn;
  AppliedFlags out;
  if (change.read) {
    if (!held.read) {
      if (auto ran = conn.execute(kSetRead, message_id, *change.read); !ran) return std::unexpected(ran.error());
    }
    out.read = *change.read;
  }
  if (change.flagged) {
    if (!held.flagged) {
      if (auto ran = conn.execute(kSetFlagged, message_id, std::int64_t{*change.flagged ? 1 : 0}); !ran) {
        return std::unexpected(ran.error());
      }
    }
    out.flagged = *change.flagged;
  }
  if (change.focused) {
    if (auto ran = conn.execute(kSetFocused, message_id, std::int64_t{*change.focused ? 1 : 0}); !ran) {
      return std::unexpected(ran.error());
    }
  }
  if (change.labels) {
    auto resolved = labels::resolve_remote_labels(tx, account_id, *change.labels);
    if (!resolved) return std::unexpected(resolved.error());
    if (!held.labels) {
      if (auto set = labels::set_provider_labels(conn, message_id, *resolved); !set) {
        return std::unexpected(set.error());
      }
    }
    out.labels = std::move(*resolved);
  }
  if (change.containers) {
    auto resolved = containers::find_or_create(tx, account_id, *change.containers);
    if (!resolved) return std::unexpected(resolved.error());
    if (auto ok = threading::check_exclusive_containers(multi, resolved->size()); !ok) {
      return std::unexpected(ok.error());
    }
    if (!held.containers) {
      auto current = containers::message_containers(conn, message_id);
      if (!current) return std::unexpected(current.error());
      if (*current != *resolved) {
        if (auto ok = containers::set_message_containers(tx, message_id, *resolved); !ok) {
          return std::unexpected(ok.error());
        }
      }
    }
    out.containers = std::move(*resolved);
  }
  auto thread = conn.query_int64(kThreadOf, message_id);
  if (!thread) return std::unexpected(thread.error());
  if (!*thread) return store_error("Query returned no rows");
  touched.insert(**thread);
  return out;
}

}  // namespace messages
}  // namespace velmorant
