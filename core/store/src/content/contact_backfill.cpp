#include "velmorant/store/content/contact_backfill.hpp"

#include <charconv>
#include <string_view>

#include "velmorant/store/content/mail_text.hpp"
#include "velmorant/store/content/contacts.hpp"

namespace velmorant::contacts {
namespace {

constexpr std::string_view kScope = "contact_backfill";

// A stored cursor: an optional sign and decimal digits that fit 64 bits; anything else is 0.
std::int64_t cursor_value(const std::optional<std::string>& text) {
  if (!text || text->empty()) return 0;
  std::string_view s = *text;
  if (s.front() == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty() || s.front() == '+') return 0;
  return v;
}

struct Pending {
  std::int64_t id = 0;
  std::int64_t date = 0;
  std::optional<std::string> from;
  std::optional<std::string> to;
};

}  // namespace

Result<bool> backfill_batch(WriteTx& tx, std::int64_t account_id, std::uint32_t batch) {
  constexpr std::string_view kCursor = "SELECT cursor FROM sync_cursor WHERE account_id = ?1 AND scope = ?2";
  constexpr std::string_view kMessages =
      "SELECT m.id, m.date, t.from_, t.to_ FROM message m JOIN message_text t ON t.id = m.id\n"
      " WHERE m.account_id = ?1 AND m.id > ?2 ORDER BY m.id LIMIT ?3";
  constexpr std::string_view kHasRecipients =
      "SELECT EXISTS(SELECT 1 FROM message_participant WHERE message_id = ?1 AND role IN (1, 2, 3))";
  constexpr std::string_view kStoreCursor =
      "INSERT INTO sync_cursor(account_id, scope, cursor) VALUES (?1, ?2, ?3)\n"
      "ON CONFLICT(account_id, scope) DO UPDATE SET cursor = excluded.cursor";

  auto stored = tx.conn.query_text(kCursor, account_id, kScope);
  if (!stored) return std::unexpected(stored.error());
  const std::int64_t after = cursor_value(*stored);

  std::vector<Pending> rows;
  {
    auto st = tx.conn.prepare(kMessages);
    if (!st) return std::unexpected(st.error());
    st->bind_all(account_id, after, static_cast<std::int64_t>(batch));
    auto read = db::collect(*st, [](const db::Statement& row) -> Result<Pending> {
      auto id = row.get_int64(0);
      if (!id) return std::unexpected(id.error());
      auto date = row.get_int64(1);
      if (!date) return std::unexpected(date.error());
      auto from = row.get_opt_text(2);
      if (!from) return std::unexpected(from.error());
      auto to = row.get_opt_text(3);
      if (!to) return std::unexpected(to.error());
      return Pending{*id, *date, std::move(*from), std::move(*to)};
    });
    if (!read) return std::unexpected(read.error());
    rows = std::move(*read);
  }
  if (rows.empty()) return true;

  for (const Pending& p : rows) {
    if (p.from) {
      auto senders = parse_address_list(*p.from);
      if (!senders.empty()) {
        if (auto st = record_sender(tx, p.id, senders.front(), p.date); !st) return std::unexpected(st.error());
      }
    }
    auto has = tx.conn.query_int64(kHasRecipients, p.id);
    if (!has) return std::unexpected(has.error());
    if (has->value_or(0) == 0) {
      const auto to = parse_address_list(p.to.value_or(""));
      if (auto st = record_participants(tx, p.id, to, {}, {}, {}, p.date); !st) return std::unexpected(st.error());
    }
  }
  if (auto st = tx.conn.execute(kStoreCursor, account_id, kScope, std::to_string(rows.back().id)); !st) {
    return std::unexpected(st.error());
  }
  return rows.size() < batch;
}

Status record_directory_people(WriteTx& tx, std::int64_t account_id, const std::vector<DirectoryPerson>& people) {
  constexpr std::string_view kInsert =
      "INSERT OR IGNORE INTO contact(account_id, email, name, source, directory_used_at)\n"
      "VALUES (?1, ?2, ?3, 'directory', ?4)";
  constexpr std::string_view kRenew =
      "UPDATE contact SET directory_used_at = ?3 WHERE account_id = ?1 AND email = ?2 AND source = 'directory'";
  constexpr std::string_view kPrune =
      "DELETE FROM contact WHERE account_id = ?1 AND source = 'directory'\n"
      "   AND (directory_used_at < ?2 OR id IN (SELECT id FROM contact WHERE account_id = ?1 AND source = 'directory'\n"
      "                                         ORDER BY directory_used_at DESC, id DESC LIMIT -1 OFFSET ?3))";
  // Scores waiting for contacts the pruning deletes would land on contacts made later in the job.
  if (auto ok = write_sender_counts(tx); !ok) return ok;
  for (const DirectoryPerson& person : people) {
    std::optional<std::string> name;
    if (person.name) {
      const std::string_view trimmed = mail_text::trim(*person.name);
      if (!trimmed.empty()) name = std::string(trimmed);
    }
    if (auto st = tx.conn.execute(kInsert, account_id, person.email, name, tx.now); !st) return st;
    if (tx.conn.changes() == 0) {
      if (auto st = tx.conn.execute(kRenew, account_id, person.email, tx.now); !st) return st;
    }
  }
  return tx.conn.execute(kPrune, account_id, tx.now - kDirectoryContactLifetimeMs, kDirectoryContactsKept);
}

}  // namespace velmorant::contacts
