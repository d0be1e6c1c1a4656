#include "velmorant/store/content/text_index.hpp"
#include "velmorant/store/content/contacts.hpp"
#include "velmorant/store/accounts/account_writes.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "velmorant/sanitize/utf8.hpp"
#include "velmorant/store/documents/capabilities.hpp"

namespace velmorant {
namespace {

std::string_view membership_text(const AccountCapabilities& caps) {
  return caps.membership == Membership::Multi ? "multi" : "exclusive";
}

std::string join_scopes(const std::vector<std::string>& scopes) {
  std::string out;
  for (const std::string& s : scopes) {
    if (!out.empty()) out += ' ';
    out += s;
  }
  return out;
}

Result<AccountColour> next_colour(db::Connection& conn) {
  constexpr std::string_view kColours = "SELECT colour FROM account ORDER BY position, id";
  auto st = conn.prepare(kColours);
  if (!st) return std::unexpected(st.error());
  auto names = db::collect_texts(*st);
  if (!names) return std::unexpected(names.error());
  std::vector<AccountColour> in_use;
  in_use.reserve(names->size());
  for (const std::string& n : *names) in_use.push_back(account_colour::from_name(n));
  return account_colour::least_used(in_use);
}

Result<std::vector<std::int64_t>> ids_of(db::Connection& conn, std::string_view sql, std::int64_t account_id) {
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, account_id);
  return db::collect_ids(*st);
}

}  // namespace

Result<std::int64_t> ensure_account(WriteTx& tx, const NewAccount& account) {
  constexpr std::string_view kFind =
      "SELECT id FROM account WHERE provider = ?1 AND email = ?2 COLLATE NOCASE ORDER BY id LIMIT 1";
  // The provider's own identifier names the account before its address does: a Microsoft
  // account keeps its identity when its address or login name changes.
  constexpr std::string_view kFindIdentity =
      "SELECT id FROM account WHERE provider = ?1 AND provider_account = ?2 ORDER BY id LIMIT 1";
  // The address the provider now gives, unless another account of the provider has it.
  constexpr std::string_view kReaddress =
      "UPDATE account SET email = ?2 WHERE id = ?1 AND lower(email) <> lower(?2)\n"
      "   AND NOT EXISTS (SELECT 1 FROM account other WHERE other.provider = account.provider\n"
      "                   AND other.email = ?2 COLLATE NOCASE AND other.id <> ?1)";
  constexpr std::string_view kRefresh =
      "UPDATE account SET membership = ?2, capabilities = ?3, provider_account = coalesce(?4, provider_account),\n"
      "       granted_scopes = CASE WHEN ?5 = '' THEN granted_scopes ELSE ?5 END,\n"
      "       display_name = coalesce(?6, display_name), login_name = coalesce(?7, login_name), signed_out = 0\n"
      " WHERE id = ?1";
  constexpr std::string_view kCreate =
      "INSERT INTO account(provider, email, display_name, membership, capabilities, provider_account,\n"
      "                    granted_scopes, colour, login_name, position)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, (SELECT coalesce(max(position) + 1, 0) FROM account))";

  db::Connection& conn = tx.conn;
  const std::string_view membership = membership_text(account.capabilities);
  const std::string caps = capabilities::write_capabilities(account.capabilities);
  const std::string scopes = join_scopes(account.granted_scopes);
  // The display name comes from a sign-in response and is shown: ill-formed bytes are replaced.
  std::optional<std::string> display_name = account.display_name;
  if (display_name && !utf8::valid(*display_name)) display_name = utf8::repair(*display_name);
  // So does the login name (the sign-in hint and a second address of the user's own); an empty
  // one is none.
  std::optional<std::string> login_name = account.login_name;
  if (login_name && login_name->empty()) login_name.reset();
  if (login_name && !utf8::valid(*login_name)) login_name = utf8::repair(*login_name);

  std::optional<std::int64_t> by_identity;
  if (account.identified_by_provider_account && account.provider_account && !account.provider_account->empty()) {
    auto same = conn.query_int64(kFindIdentity, account.provider, *account.provider_account);
    if (!same) return std::unexpected(same.error());
    by_identity = *same;
  }
  auto found = by_identity ? Result<std::optional<std::int64_t>>(by_identity)
                           : conn.query_int64(kFind, account.provider, account.email);
  if (!found) return std::unexpected(found.error());
  std::int64_t id = 0;
  if (*found) {
    id = **found;
    if (by_identity) {
      if (auto ran = conn.execute(kReaddress, id, account.email); !ran) return std::unexpected(ran.error());
    }
    if (auto ran = conn.execute(kRefresh, id, membership, caps, account.provider_account, scopes,
                                display_name, login_name);
        !ran) {
      return std::unexpected(ran.error());
    }
  } else {
    AccountColour colour = AccountColour::teal;
    if (account.colour) {
      colour = *account.colour;
    } else {
      auto chosen = next_colour(conn);
      if (!chosen) return std::unexpected(chosen.error());
      colour = *chosen;
    }
    if (auto ran = conn.execute(kCreate, account.provider, account.email, display_name, membership, caps,
                                account.provider_account, scopes, account_colour::name(colour), login_name);
        !ran) {
      return std::unexpected(ran.error());
    }
    id = conn.last_insert_rowid();
  }
  tx.changes.accounts.insert(id);
  return id;
}

namespace apply {

Status update_account_kind(WriteTx& tx, std::int64_t account_id, const AccountCapabilities& caps) {
  constexpr std::string_view kSql = "UPDATE account SET membership = ?2, capabilities = ?3 WHERE id = ?1";
  return tx.conn.execute(kSql, account_id, membership_text(caps), capabilities::write_capabilities(caps));
}

Status mark_signed_out(WriteTx& tx, std::int64_t account_id) {
  constexpr std::string_view kSql = "UPDATE account SET signed_out = 1 WHERE id = ?1";
  if (auto ran = tx.conn.execute(kSql, account_id); !ran) return ran;
  if (tx.conn.changes() == 0) return not_found();
  tx.changes.accounts.insert(account_id);
  return {};
}

Result<std::vector<std::string>> remove_account(WriteTx& tx, std::int64_t account_id) {
  constexpr std::string_view kContainers = "SELECT id FROM container WHERE account_id = ?1 ORDER BY id";
  constexpr std::string_view kThreads = "SELECT id FROM thread WHERE account_id = ?1 ORDER BY id";
  // Digests of the account's attachments that no other account's attachment or draft file uses.
  constexpr std::string_view kOwnBlobs =
      "SELECT DISTINCT a.sha256 FROM attachment a JOIN message m ON m.id = a.message_id\n"
      " WHERE m.account_id = ?1 AND a.sha256 IS NOT NULL\n"
      "   AND NOT EXISTS (SELECT 1 FROM attachment o JOIN message om ON om.id = o.message_id\n"
      "                    WHERE o.sha256 = a.sha256 AND om.account_id != ?1)\n"
      "   AND NOT EXISTS (SELECT 1 FROM draft_attachment od JOIN draft d ON d.id = od.draft_id\n"
      "                    WHERE od.sha256 = a.sha256 AND d.account_id != ?1)\n"
      " ORDER BY a.sha256";
  // Children before parents; foreign keys are enforced.
  static constexpr std::array<std::string_view, 30> kSteps{
      "DELETE FROM draft_attachment WHERE draft_id IN (SELECT id FROM draft WHERE account_id = ?1)",
      "DELETE FROM draft WHERE account_id = ?1",
      "DELETE FROM message_text WHERE id IN (SELECT id FROM message WHERE account_id = ?1)",
      "DELETE FROM message_html WHERE id IN (SELECT id FROM message WHERE account_id = ?1)",
      "DELETE FROM message_container WHERE message_id IN (SELECT id FROM message WHERE account_id = ?1)",
      "DELETE FROM message_label WHERE message_id IN (SELECT id FROM message WHERE account_id = ?1)",
      "DELETE FROM message_ref WHERE message_id IN (SELECT id FROM message WHERE account_id = ?1)",
      "DELETE FROM message_participant WHERE message_id IN (SELECT id FROM message WHERE account_id = ?1)",
      "DELETE FROM attachment WHERE message_id IN (SELECT id FROM message WHERE account_id = ?1)",
      "DELETE FROM triage WHERE message_id IN (SELECT id FROM message WHERE account_id = ?1)",
      "DELETE FROM summary WHERE message_id IN (SELECT id FROM message WHERE account_id = ?1)",
      "DELETE FROM training_label WHERE message_id IN (SELECT id FROM message WHERE account_id = ?1)",
      "DELETE FROM message_vec WHERE rowid IN (SELECT id FROM message WHERE account_id = ?1)",
      "DELETE FROM thread_container WHERE container_id IN (SELECT id FROM container WHERE account_id = ?1)",
      "DELETE FROM message WHERE account_id = ?1",
      "DELETE FROM thread WHERE account_id = ?1",
      "DELETE FROM container WHERE account_id = ?1",
      "DELETE FROM thread_label WHERE label_id IN (SELECT id FROM label WHERE account_id = ?1)",
      "DELETE FROM label WHERE account_id = ?1",
      "DELETE FROM label_group WHERE account_id = ?1",
      "DELETE FROM sync_cursor WHERE account_id = ?1",
      "DELETE FROM sync_seen WHERE account_id = ?1",
      "DELETE FROM pending_mutation WHERE account_id = ?1",
      "DELETE FROM scheduled_job WHERE account_id = ?1",
      "DELETE FROM contact WHERE account_id = ?1",
      "DELETE FROM rule WHERE account_id = ?1",
      "DELETE FROM triage_memory WHERE account_id = ?1",
      "DELETE FROM triage_stat WHERE account_id = ?1",
      "DELETE FROM image_sender WHERE account_id = ?1",
      "DELETE FROM account WHERE id = ?1",
  };

  db::Connection& conn = tx.conn;
  auto containers = ids_of(conn, kContainers, account_id);
  if (!containers) return std::unexpected(containers.error());
  auto threads = ids_of(conn, kThreads, account_id);
  if (!threads) return std::unexpected(threads.error());
  std::vector<std::string> blobs;
  {
    auto st = conn.prepare(kOwnBlobs);
    if (!st) return std::unexpected(st.error());
    st->bind(1, account_id);
    auto found = db::collect_texts(*st);
    if (!found) return std::unexpected(found.error());
    blobs = std::move(*found);
  }
  // The text rows' delete trigger takes out what the index holds: it must hold them as they are.
  if (auto ok = text_index::flush(tx); !ok) return std::unexpected(ok.error());
  // Scores waiting for contacts deleted here would land on contacts made later in the job.
  if (auto ok = contacts::write_sender_counts(tx); !ok) return std::unexpected(ok.error());
  for (std::string_view sql : kSteps) {
    if (auto ran = conn.execute(sql, account_id); !ran) return std::unexpected(ran.error());
  }
  for (const std::string& sha : blobs) {
    if (auto ran = conn.execute("DELETE FROM blob WHERE sha256 = ?1", sha); !ran) return std::unexpected(ran.error());
  }

  for (std::int64_t c : *containers) tx.container_changed(c);
  tx.changes.accounts.insert(account_id);
  tx.changes.threads.insert(threads->begin(), threads->end());
  tx.changes.all_vectors = true;
  tx.outbox_changed = true;
  return blobs;
}

}  // namespace apply

namespace accounts {

Result<std::uint32_t> unsynced_count(WriteTx& tx, std::int64_t account_id) {
  constexpr std::string_view kSql =
      "SELECT count(*) FROM pending_mutation WHERE account_id = ?1 AND state IN ('queued', 'inflight')";
  auto n = tx.conn.query_int64(kSql, account_id);
  if (!n) return std::unexpected(n.error());
  return static_cast<std::uint32_t>(n->value_or(0));
}

}  // namespace accounts
}  // namespace velmorant
