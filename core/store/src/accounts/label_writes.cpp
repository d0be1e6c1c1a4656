#include "velmorant/store/accounts/label_writes.hpp"

#include <fmt/format.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "velmorant/store/accounts/label_edit.hpp"
#include "velmorant/store/accounts/label_membership.hpp"
#include "velmorant/store/changes/outbox.hpp"
#include "velmorant/store/documents/capabilities.hpp"
#include "velmorant/store/foundation/writer.hpp"
#include "velmorant/store/threads/aggregate.hpp"

namespace velmorant {
namespace labels {
namespace {

constexpr std::string_view kManagedLabel = "this label is managed by the provider";

Status invalid(std::string_view text) { return std::unexpected(CoreError::invalid_argument(std::string(text))); }

void labels_changed(WriteTx& tx, std::int64_t account_id) { tx.changes.label_accounts.insert(account_id); }

Result<LabelFacts> editable_label(db::Connection& conn, std::int64_t label_id) {
  auto facts = label_info(conn, label_id);
  if (!facts) return std::unexpected(facts.error());
  if (facts->scope == LabelScope::system) return std::unexpected(CoreError::invalid_argument(std::string(kManagedLabel)));
  return facts;
}

// Takes a label being deleted off its threads where the provider needs that done message by
// message: one queued thread change for the mail, and locally only for drafts, which never carry
// provider labels.
Status take_label_off_threads(WriteTx& tx, std::int64_t label_id) {
  constexpr std::string_view kThreads =
      "SELECT DISTINCT m.thread_id FROM message_label ml JOIN message m ON m.id = ml.message_id\n"
      " WHERE ml.label_id = ?1 AND (m.is_draft != 0) = ?2 ORDER BY m.thread_id";
  constexpr std::string_view kOffDrafts =
      "DELETE FROM message_label WHERE label_id = ?1\n"
      "   AND message_id IN (SELECT id FROM message WHERE is_draft != 0)";
  auto threads_of = [&](bool drafts) -> Result<std::vector<std::int64_t>> {
    auto st = tx.conn.prepare(kThreads);
    if (!st) return std::unexpected(st.error());
    st->bind(1, label_id).bind(2, std::int64_t{drafts ? 1 : 0});
    return db::collect_ids(*st);
  };
  auto mail = threads_of(false);
  if (!mail) return std::unexpected(mail.error());
  auto drafts = threads_of(true);
  if (!drafts) return std::unexpected(drafts.error());
  if (!mail->empty()) {
    auto token = outbox::change_threads(tx, *mail, ThreadChange{ThreadChange::SetLabel{label_id, false}});
    if (!token) return std::unexpected(token.error());
  }
  if (drafts->empty()) return {};
  if (auto ran = tx.conn.execute(kOffDrafts, label_id); !ran) return ran;
  for (std::int64_t thread : *drafts) {
    if (auto ok = aggregate::refresh_thread(tx, thread); !ok) return ok;
  }
  return {};
}

}  // namespace

Result<std::int64_t> create_label(WriteTx& tx, std::int64_t account_id, std::string_view name, LabelColour colour,
                                  LabelScope scope, std::optional<std::int64_t> group_id) {
  constexpr std::string_view kInsert =
      "INSERT INTO label(account_id, scope, remote_id, name, colour, group_id, position, pending)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6,\n"
      "        (SELECT coalesce(max(position) + 1, 0) FROM label WHERE account_id = ?1), ?7)";
  auto clean = clean_label_name(name);
  if (!clean) return std::unexpected(clean.error());
  if (scope == LabelScope::system) {
    return std::unexpected(CoreError::invalid_argument("only the provider makes its own labels"));
  }
  if (auto free = check_name_free(tx.conn, account_id, *clean, std::nullopt); !free) {
    return std::unexpected(free.error());
  }
  if (group_id) {
    if (auto ok = group_system(tx.conn, account_id, *group_id); !ok) return std::unexpected(ok.error());
  }
  auto caps = accounts::membership_and_capabilities(tx.conn, account_id);
  if (!caps) return std::unexpected(caps.error());

  std::optional<std::string> remote_id;
  std::optional<std::string_view> pending;
  if (scope == LabelScope::server) {
    switch (caps->label_catalog) {
      case LabelCatalog::Full:
        pending = "create";
        break;
      case LabelCatalog::FixedNames:
        remote_id = *clean;
        pending = "create";
        break;
      case LabelCatalog::MessagesOnly:
        remote_id = *clean;
        break;
    }
  }
  if (auto ran = tx.conn.execute(kInsert, account_id, label_scope_name(scope), remote_id, *clean,
                                 label_colour_name(colour), group_id, pending);
      !ran) {
    return std::unexpected(ran.error());
  }
  const std::int64_t id = tx.conn.last_insert_rowid();
  if (pending) {
    if (auto ok = outbox::enqueue_label_op(tx, account_id, LabelOp{LabelOp::Create{id}}); !ok) {
      return std::unexpected(ok.error());
    }
  }
  labels_changed(tx, account_id);
  return id;
}

Status rename_label(WriteTx& tx, std::int64_t label_id, std::string_view name) {
  constexpr std::string_view kRename = "UPDATE label SET name = ?2 WHERE id = ?1";
  auto facts = editable_label(tx.conn, label_id);
  if (!facts) return std::unexpected(facts.error());
  auto clean = clean_label_name(name);
  if (!clean) return std::unexpected(clean.error());
  if (*clean == facts->name) return {};
  auto caps = accounts::membership_and_capabilities(tx.conn, facts->account_id);
  if (!caps) return std::unexpected(caps.error());
  if (facts->scope == LabelScope::server && caps->label_catalog != LabelCatalog::Full) {
    return invalid("this account can't rename a label: create a new one and delete this one");
  }
  if (auto free = check_name_free(tx.conn, facts->account_id, *clean, label_id); !free) return free;
  if (auto ran = tx.conn.execute(kRename, label_id, *clean); !ran) return ran;
  if (facts->scope == LabelScope::server) {
    if (auto ok = outbox::enqueue_label_op(tx, facts->account_id, LabelOp{LabelOp::Rename{label_id, facts->name}});
        !ok) {
      return ok;
    }
  }
  labels_changed(tx, facts->account_id);
  return {};
}

Status recolour_label(WriteTx& tx, std::int64_t label_id, LabelColour colour) {
  constexpr std::string_view kRecolour = "UPDATE label SET colour = ?2 WHERE id = ?1";
  auto facts = editable_label(tx.conn, label_id);
  if (!facts) return std::unexpected(facts.error());
  const std::string_view wanted = label_colour_name(colour);
  if (facts->colour == wanted) return {};
  if (auto ran = tx.conn.execute(kRecolour, label_id, wanted); !ran) return ran;
  auto caps = accounts::membership_and_capabilities(tx.conn, facts->account_id);
  if (!caps) return std::unexpected(caps.error());
  if (facts->scope == LabelScope::server && caps->label_catalog != LabelCatalog::MessagesOnly) {
    if (auto ok =
            outbox::enqueue_label_op(tx, facts->account_id, LabelOp{LabelOp::Recolour{label_id, facts->colour}});
        !ok) {
      return ok;
    }
  }
  labels_changed(tx, facts->account_id);
  return {};
}

Status delete_label(WriteTx& tx, std::int64_t label_id) {
  constexpr std::string_view kPendingDelete = "UPDATE label SET pending = 'delete' WHERE id = ?1";
  auto facts = label_info(tx.conn, label_id);
  if (!facts) return std::unexpected(facts.error());
  if (facts->scope == LabelScope::local) return delete_label_rows(tx, label_id);
  if (facts->scope == LabelScope::system) return invalid(kManagedLabel);

  if (auto ran = tx.conn.execute(kPendingDelete, label_id); !ran) return ran;
  auto caps = accounts::membership_and_capabilities(tx.conn, facts->account_id);
  if (!caps) return std::unexpected(caps.error());
  if (caps->label_catalog == LabelCatalog::Full) {
    // The provider takes the label off its mail when it deletes it. Until it answers, the
    // memberships stay (hidden with the label), so a refusal can bring the label back as it was.
    if (auto ok = refresh_label_threads(tx, label_id); !ok) return ok;
  } else {
    if (auto ok = take_label_off_threads(tx, label_id); !ok) return ok;
  }
  if (auto ok = outbox::enqueue_label_op(tx, facts->account_id, LabelOp{LabelOp::Delete{label_id}}); !ok) return ok;
  labels_changed(tx, facts->account_id);
  return {};
}

Status set_label_group(WriteTx& tx, std::int64_t label_id, std::optional<std::int64_t> group_id) {
  constexpr std::string_view kSet = "UPDATE label SET group_id = ?2 WHERE id = ?1";
  auto facts = editable_label(tx.conn, label_id);
  if (!facts) return std::unexpected(facts.error());
  if (group_id) {
    if (auto ok = group_system(tx.conn, facts->account_id, *group_id); !ok) return ok;
  }
  if (auto ran = tx.conn.execute(kSet, label_id, group_id); !ran) return ran;
  labels_changed(tx, facts->account_id);
  return {};
}

Status check_group_name_free(db::Connection& conn, std::int64_t account_id, std::string_view name,
                             std::optional<std::int64_t> leave_out) {
  constexpr std::string_view kSql =
      "SELECT EXISTS(SELECT 1 FROM label_group WHERE account_id = ?1 AND lower(name) = lower(?2) AND id IS NOT ?3)";
  auto taken = conn.query_int64(kSql, account_id, name, leave_out);
  if (!taken) return std::unexpected(taken.error());
  if (taken->value_or(0) != 0) {
    return invalid(fmt::format("there's already a group called \u201c{}\u201d", name));
  }
  return {};
}

Result<std::int64_t> create_group(WriteTx& tx, std::int64_t account_id, std::string_view name, bool exclusive) {
  constexpr std::string_view kAccount = "SELECT id FROM account WHERE id = ?1";
  constexpr std::string_view kInsert =
      "INSERT INTO label_group(account_id, name, exclusive, system, position)\n"
      "VALUES (?1, ?2, ?3, NULL, (SELECT coalesce(max(position) + 1, 0) FROM label_group WHERE account_id = ?1))";
  auto clean = clean_label_name(name);
  if (!clean) return std::unexpected(clean.error());
  auto account = tx.conn.query_int64(kAccount, account_id);
  if (!account) return std::unexpected(account.error());
  if (!*account) return not_found();
  if (auto free = check_group_name_free(tx.conn, account_id, *clean, std::nullopt); !free) {
    return std::unexpected(free.error());
  }
  if (auto ran = tx.conn.execute(kInsert, account_id, *clean, std::int64_t{exclusive ? 1 : 0}); !ran) {
    return std::unexpected(ran.error());
  }
  const std::int64_t id = tx.conn.last_insert_rowid();
  labels_changed(tx, account_id);
  return id;
}

Status rename_group(WriteTx& tx, std::int64_t group_id, std::string_view name) {
  constexpr std::string_view kRename = "UPDATE label_group SET name = ?2 WHERE id = ?1";
  auto account = group_account_and_system(tx.conn, group_id);
  if (!account) return std::unexpected(account.error());
  auto clean = clean_label_name(name);
  if (!clean) return std::unexpected(clean.error());
  if (auto free = check_group_name_free(tx.conn, *account, *clean, group_id); !free) return free;
  if (auto ran = tx.conn.execute(kRename, group_id, *clean); !ran) return ran;
  labels_changed(tx, *account);
  return {};
}

Status delete_group(WriteTx& tx, std::int64_t group_id) {
  constexpr std::string_view kUngroup = "UPDATE label SET group_id = NULL WHERE group_id = ?1";
  constexpr std::string_view kDelete = "DELETE FROM label_group WHERE id = ?1";
  auto account = group_account_and_system(tx.conn, group_id);
  if (!account) return std::unexpected(account.error());
  if (auto ran = tx.conn.execute(kUngroup, group_id); !ran) return ran;
  if (auto ran = tx.conn.execute(kDelete, group_id); !ran) return ran;
  labels_changed(tx, *account);
  return {};
}

Status set_group_exclusive(WriteTx& tx, std::int64_t group_id, bool exclusive) {
  constexpr std::string_view kSet = "UPDATE label_group SET exclusive = ?2 WHERE id = ?1";
  auto account = group_account_and_system(tx.conn, group_id);
  if (!account) return std::unexpected(account.error());
  if (auto ran = tx.conn.execute(kSet, group_id, std::int64_t{exclusive ? 1 : 0}); !ran) return ran;
  labels_changed(tx, *account);
  return {};
}

Result<std::int64_t> create_label_job(Store& store, std::int64_t account_id, std::string_view name, LabelColour colour,
                                      LabelScope scope, std::optional<std::int64_t> group_id) {
  store::touch_clock(store);
  return writer::call(store.writer, /*background=*/false,
                      [account_id, name = std::string(name), colour, scope, group_id](WriteTx& tx) {
                        return jobs::create_label(tx, account_id, name, colour, scope, group_id);
                      });
}

}  // namespace labels

namespace jobs {
Result<std::int64_t> create_label(WriteTx& tx, std::int64_t account_id, std::string_view name, LabelColour colour,
                                  LabelScope scope, std::optional<std::int64_t> group_id) {
  return labels::create_label(tx, account_id, name, colour, scope, group_id);
}
}  // namespace jobs
}  // namespace velmorant
