#include "velmorant/store/changes/folder_create.hpp"

#include <fmt/format.h>

#include <set>
#include <utility>

#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/changes/outbox.hpp"
#include "velmorant/store/changes/outbox_delivery.hpp"
#include "velmorant/store/documents/capabilities.hpp"
#include "velmorant/store/content/mail_text.hpp"
#include "velmorant/store/threads/store_lookups.hpp"

namespace velmorant::folders {
namespace {

std::string trimmed(std::string_view name);

}  // namespace

Result<std::int64_t> create_folder(WriteTx& tx, std::int64_t account_id, std::string_view name) {
  constexpr std::string_view kClash =
      "SELECT EXISTS (SELECT 1 FROM container WHERE account_id = ?1 AND parent_id IS NULL AND lower(name) = lower(?2))";
  constexpr std::string_view kInsert =
      "INSERT INTO container(account_id, remote_id, role, name, parent_id, pending) VALUES (?1, ?2, NULL, ?3, NULL, 'create')";
  constexpr std::string_view kRow =
      "INSERT INTO pending_mutation(client_uuid, account_id, kind, targets, args, not_before)\n"
      "VALUES (?1, ?2, 'folder_create', '[]', ?3, ?4)";
  const std::string clean = trimmed(name);
  if (clean.empty()) return std::unexpected(CoreError::invalid_argument("a folder needs a name"));
  auto caps = accounts::membership_and_capabilities(tx.conn, account_id);
  if (!caps) return std::unexpected(caps.error());
  if (!caps->create_folders) return std::unexpected(CoreError::not_configured("creating folders"));
  auto clash = tx.conn.query_int64(kClash, account_id, clean);
  if (!clash) return std::unexpected(clash.error());
  if (clash->value_or(0) != 0) {
    return std::unexpected(CoreError::invalid_argument("a folder with that name is already there"));
  }
  auto provisional = outbox::new_token(tx.conn);
  if (!provisional) return std::unexpected(provisional.error());
  if (auto ok = tx.conn.execute(kInsert, account_id, "local:" + *provisional, clean); !ok) {
    return std::unexpected(ok.error());
  }
  const std::int64_t id = tx.conn.last_insert_rowid();
  auto token = outbox::new_token(tx.conn);
  if (!token) return std::unexpected(token.error());
  tx.outbox_changed = true;
  if (auto ok = tx.conn.execute(kRow, *token, account_id, fmt::format("{{\"folder\":{}}}", id), tx.now); !ok) {
    return std::unexpected(ok.error());
  }
  tx.container_changed(id);
  return id;
}

Result<std::vector<DueFolderCreation>> due_folder_creations(WriteTx& tx, std::optional<std::int64_t> account_id,
                                                            std::uint32_t limit) {
  constexpr std::string_view kDue =
      "SELECT p.id, p.account_id, c.name FROM pending_mutation p\n"
      "  JOIN container c ON c.id = json_extract(p.args, '$.folder')\n"
      " WHERE p.kind = 'folder_create' AND p.state = 'queued' AND p.not_before <= ?1\n"
      "   AND coalesce(p.next_attempt_at, 0) <= ?1 AND (?2 IS NULL OR p.account_id = ?2)\n"
      "   AND json_valid(p.args)\n"
      " ORDER BY p.id LIMIT ?3";
  constexpr std::string_view kDamaged =
      "SELECT id FROM pending_mutation WHERE kind = 'folder_create' AND state = 'queued' AND NOT json_valid(args)\n"
      " ORDER BY id";
  // A row whose document is damaged is set aside rather than failing every selection.
  {
    auto st = tx.conn.prepare(kDamaged);
    if (!st) return std::unexpected(st.error());
    auto ids = db::collect_ids(*st);
    if (!ids) return std::unexpected(ids.error());
    for (std::int64_t id : *ids) {
      if (auto ok = outbox::set_aside(tx.conn, id, "bad mutation json: not a folder document"); !ok) {
        return std::unexpected(ok.error());
      }
      tx.outbox_changed = true;
    }
  }
  auto st = tx.conn.prepare(kDue);
  if (!st) return std::unexpected(st.error());
  st->bind(1, tx.now).bind(2, account_id).bind(3, limit);
  return db::collect(*st, [](const db::Statement& row) {
    return DueFolderCreation{row.int64(0), row.int64(1), row.text(2)};
  });
}

Status remove_local_folder(WriteTx& tx, std::int64_t container_id) {
  constexpr std::string_view kMembers = "DELETE FROM message_container WHERE container_id = ?1";
  constexpr std::string_view kListRows = "DELETE FROM thread_container WHERE container_id = ?1";
  constexpr std::string_view kChildren = "UPDATE container SET parent_id = NULL WHERE parent_id = ?1";
  constexpr std::string_view kFolder = "DELETE FROM container WHERE id = ?1";
  auto threads = containers::threads_of_container(tx.conn, container_id);
  if (!threads) return std::unexpected(threads.error());
  if (auto ok = tx.conn.execute(kMembers, container_id); !ok) return ok;
  if (auto ok = tx.conn.execute(kListRows, container_id); !ok) return ok;
  if (auto ok = tx.conn.execute(kChildren, container_id); !ok) return ok;
  const std::set<std::int64_t> ordered(threads->begin(), threads->end());
  for (std::int64_t thread : ordered) {
    if (auto ok = aggregate::refresh_thread(tx, thread); !ok) return ok;
  }
  tx.container_changed(container_id);
  return tx.conn.execute(kFolder, container_id);
}

Status apply_folder_create_result(WriteTx& tx, std::int64_t row_id, const FolderCreateOutcome& outcome) {
  constexpr std::string_view kFolderOf =
      "SELECT json_extract(args, '$.folder') FROM pending_mutation WHERE id = ?1 AND kind = 'folder_create'\n"
      "   AND json_valid(args)";
  constexpr std::string_view kAccount = "SELECT account_id FROM container WHERE id = ?1";
  constexpr std::string_view kSameId = "SELECT id FROM container WHERE account_id = ?1 AND remote_id = ?2 AND id != ?3";
  constexpr std::string_view kTakeMembers =
      "INSERT OR IGNORE INTO message_container(message_id, container_id)\n"
      "  SELECT message_id, ?2 FROM message_container WHERE container_id = ?1 ORDER BY message_id";
  constexpr std::string_view kTakeChildren = "UPDATE container SET parent_id = ?2 WHERE parent_id = ?1";
  constexpr std::string_view kAdopt = "UPDATE container SET remote_id = ?2, pending = NULL WHERE id = ?1";
  constexpr std::string_view kWaiting =
      "SELECT DISTINCT p.id FROM pending_mutation p, json_each(p.args) e\n"
      " WHERE p.account_id = ?1 AND p.kind IN ('move', 'undo') AND p.state IN ('queued', 'inflight')\n"
      "   AND json_valid(p.args) AND json_extract(e.value, '$.kind') = 'containers'\n"
      "   AND EXISTS (SELECT 1 FROM json_each(json_extract(e.value, '$.ids')) i WHERE i.value = ?2)\n"
      " ORDER BY p.id DESC";
  constexpr std::string_view kDelete = "DELETE FROM pending_mutation WHERE id = ?1";

  if (outcome.kind == FolderCreateOutcome::Kind::retry) return outbox::schedule_retry(tx, row_id, outcome.text);
  auto folder = tx.conn.query_int64(kFolderOf, row_id);
  if (!folder) return std::unexpected(folder.error());
  if (!*folder) return {};
  auto account = tx.conn.query_int64(kAccount, **folder);
  if (!account) return std::unexpected(account.error());

  if (account->has_value()) {
    if (outcome.kind == FolderCreateOutcome::Kind::created) {
      // The folder list may have brought the new folder in before this answer: fold it in.
      auto twin = tx.conn.query_int64(kSameId, **account, outcome.text, **folder);
      if (!twin) return std::unexpected(twin.error());
      if (*twin) {
        auto threads = containers::threads_of_container(tx.conn, **twin);
        if (!threads) return std::unexpected(threads.error());
        if (auto ok = tx.conn.execute(kTakeMembers, **twin, **folder); !ok) return ok;
        if (auto ok = tx.conn.execute(kTakeChildren, **twin, **folder); !ok) return ok;
        if (auto ok = remove_local_folder(tx, **twin); !ok) return ok;
        const std::set<std::int64_t> ordered(threads->begin(), threads->end());
        for (std::int64_t thread : ordered) {
          if (auto ok = aggregate::refresh_thread(tx, thread); !ok) return ok;
        }
      }
      if (auto ok = tx.conn.execute(kAdopt, **folder, outcome.text); !ok) return ok;
      tx.container_changed(**folder);
    } else {
      std::vector<std::int64_t> waiting;
      {
        auto st = tx.conn.prepare(kWaiting);
        if (!st) return std::unexpected(st.error());
        st->bind_all(**account, **folder);
        auto ids = db::collect_ids(*st);
        if (!ids) return std::unexpected(ids.error());
        waiting = std::move(*ids);
      }
      const std::string why = fmt::format("the folder couldn't be created: {}", outcome.text);
      for (std::int64_t id : waiting) {
        if (auto ok = outbox::fail_mutation(tx, id, std::nullopt, why); !ok) return ok;
      }
      if (auto ok = remove_local_folder(tx, **folder); !ok) return ok;
    }
  }
  tx.outbox_changed = true;
  return tx.conn.execute(kDelete, row_id);
}

namespace {

std::string trimmed(std::string_view name) { return std::string(mail_text::trim(name)); }

}  // namespace
}  // namespace velmorant::folders

namespace velmorant::jobs {
Result<std::int64_t> create_folder(WriteTx& tx, std::int64_t account_id, std::string_view name) {
  return folders::create_folder(tx, account_id, name);
}
}  // namespace velmorant::jobs
