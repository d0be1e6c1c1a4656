#include "velmorant/store/accounts/folders.hpp"

#include <array>
#include <set>
#include <vector>

#include "velmorant/store/sync/local_change.hpp"
#include "velmorant/store/content/mail_text.hpp"
#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/foundation/check.hpp"
#include "velmorant/store/threads/message_removal.hpp"

namespace velmorant {
namespace {
constexpr std::array<std::string_view, 7> kRoleNames{"inbox", "archive", "sent", "drafts", "trash", "junk",
                                                     "snoozed"};
}  // namespace

std::string_view role_name(ContainerRole role) { return kRoleNames[static_cast<std::size_t>(role)]; }

std::optional<ContainerRole> role_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kRoleNames.size(); ++i) {
    if (kRoleNames[i] == name) return static_cast<ContainerRole>(i);
  }
  return std::nullopt;
}

namespace apply {

Result<std::int64_t> apply_folder_list(WriteTx& tx, std::int64_t account_id, const RemoteFolder& folder) {
  // The old holder of a role gives it up first, so that a role moving between folders never
  // meets the one-role-per-account index, whatever order the provider lists the folders in.
  constexpr std::string_view kReleaseRole =
      "UPDATE container SET role = NULL WHERE account_id = ?1 AND role = ?2 AND remote_id != ?3";
  constexpr std::string_view kUpsert =
      "INSERT INTO container(account_id, remote_id, role, name, parent_remote_id) VALUES (?1, ?2, ?3, ?4, ?5)\n"
      "ON CONFLICT(account_id, remote_id) DO UPDATE SET name = excluded.name, role = excluded.role,\n"
      "   parent_remote_id = excluded.parent_remote_id\n"
      " WHERE name IS NOT excluded.name OR role IS NOT excluded.role\n"
      "    OR parent_remote_id IS NOT excluded.parent_remote_id";
  constexpr std::string_view kLinkParents =
      "UPDATE container SET parent_id = (SELECT p.id FROM container p\n"
      "                                   WHERE p.account_id = ?1 AND p.remote_id = container.parent_remote_id)\n"
      " WHERE account_id = ?1 AND (remote_id = ?2 OR parent_remote_id = ?2)\n"
      "   AND parent_id IS NOT (SELECT p.id FROM container p\n"
      "                          WHERE p.account_id = ?1 AND p.remote_id = container.parent_remote_id)";
  constexpr std::string_view kId = "SELECT id FROM container WHERE account_id = ?1 AND remote_id = ?2";

  std::optional<std::string_view> role;
  if (folder.role) role = role_name(*folder.role);
  if (role) {
    if (auto ran = tx.conn.execute(kReleaseRole, account_id, *role, folder.remote_id); !ran) {
      return std::unexpected(ran.error());
    }
  }
  // A name is shown and read back with checked reads: ill-formed bytes from the provider are
  // replaced rather than stored.
  const std::string name = mail_text::well_formed(folder.name);
  if (auto ran = tx.conn.execute(kUpsert, account_id, folder.remote_id, role, name, folder.parent_remote_id);
      !ran) {
    return std::unexpected(ran.error());
  }
  if (auto ran = tx.conn.execute(kLinkParents, account_id, folder.remote_id); !ran) {
    return std::unexpected(ran.error());
  }
  auto id = tx.conn.query_int64(kId, account_id, folder.remote_id);
  if (!id) return std::unexpected(id.error());
  if (VL_NEVER(!*id)) return store_error("Query returned no rows");  // the row was just written
  return **id;
}

Status remove_folder(WriteTx& tx, std::int64_t account_id, std::string_view remote_id) {
  constexpr std::string_view kFind = "SELECT id FROM container WHERE account_id = ?1 AND remote_id = ?2";
  constexpr std::string_view kMessages =
      "SELECT m.id, m.thread_id,\n"
      "       EXISTS (SELECT 1 FROM message_container o WHERE o.message_id = m.id AND o.container_id != ?1)\n"
      "  FROM message_container mc JOIN message m ON m.id = mc.message_id\n"
      " WHERE mc.container_id = ?1 ORDER BY m.id";
  constexpr std::string_view kLeave = "DELETE FROM message_container WHERE message_id = ?1 AND container_id = ?2";
  constexpr std::string_view kDetachChildren = "UPDATE container SET parent_id = NULL WHERE parent_id = ?1";
  constexpr std::string_view kDelete = "DELETE FROM container WHERE id = ?1";

  db::Connection& conn = tx.conn;
  auto found = conn.query_int64(kFind, account_id, remote_id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return {};
  const std::int64_t container = **found;

  struct Member {
    std::int64_t id = 0;
    std::int64_t thread = 0;
    bool elsewhere = false;
  };
  std::vector<Member> members;
  {
    auto st = conn.prepare(kMessages);
    if (!st) return std::unexpected(st.error());
    st->bind(1, container);
    auto read = db::collect(*st, [](const db::Statement& row) -> Result<Member> {
      auto id = row.get_int64(0);
      auto thread = row.get_int64(1);
      auto elsewhere = row.get_bool(2);
      if (!id) return std::unexpected(id.error());
      if (!thread) return std::unexpected(thread.error());
      if (!elsewhere) return std::unexpected(elsewhere.error());
      return Member{*id, *thread, *elsewhere};
    });
    if (!read) return std::unexpected(read.error());
    members = std::move(*read);
  }

  std::set<std::int64_t> threads;
  for (const Member& m : members) {
    bool keep = m.elsewhere;
    if (!keep) {
      auto local = local_change::message_has_local_change(conn, m.id);
      if (!local) return std::unexpected(local.error());
      keep = *local;
    }
    if (keep) {
      if (auto ran = conn.execute(kLeave, m.id, container); !ran) return ran;
    } else if (auto ok = delete_message(tx, m.id); !ok) {
      return ok;
    }
    threads.insert(m.thread);
  }
  for (std::int64_t thread : threads) {
    if (auto ok = aggregate::refresh_thread(tx, thread); !ok) return ok;
  }
  if (auto ran = conn.execute(kDetachChildren, container); !ran) return ran;
  // Marked while the row still names its account; the list rows of the container are gone with
  // the refreshes above.
  tx.container_changed(container);
  return conn.execute(kDelete, container);
}

}  // namespace apply

namespace containers {

Status set_sync_enabled(WriteTx& tx, std::int64_t container_id, bool enabled) {
  constexpr std::string_view kSql = "UPDATE container SET sync_enabled = ?2 WHERE id = ?1";
  if (auto ran = tx.conn.execute(kSql, container_id, enabled); !ran) return ran;
  tx.container_changed(container_id);
  return {};
}

}  // namespace containers
}  // namespace velmorant
