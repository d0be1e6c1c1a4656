#include "velmorant/store/accounts/account_settings.hpp"

#include <algorithm>

#include "velmorant/store/content/mail_text.hpp"
#include "velmorant/sanitize/utf8.hpp"
#include "velmorant/store/documents/capabilities.hpp"
#include "velmorant/store/reads/people_reads.hpp"

namespace velmorant {
namespace {

// Runs a one-row update of the account; NotFound when no row changed.
template <class... Args>
Status update_account(WriteTx& tx, std::string_view sql, std::int64_t account_id, const Args&... args) {
  if (auto st = tx.conn.execute(sql, account_id, args...); !st) return st;
  if (tx.conn.changes() == 0) return not_found();
  tx.changes.accounts.insert(account_id);
  return {};
}

// The first `n` characters of `s` (an ill-formed byte counts as one).
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) i += utf8::decode(s, i).len;
  return s.substr(0, i);
}

// `s` without its trailing Unicode white space.
std::string_view trim_end(std::string_view s) {
  const std::string_view t = mail_text::trim(s);
  if (t.empty()) return {};
  return s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

}  // namespace

namespace accounts {

Status reorder_accounts(WriteTx& tx, const std::vector<std::int64_t>& account_ids) {
  constexpr std::string_view kIds = "SELECT id FROM account ORDER BY id";
  constexpr std::string_view kPosition = "UPDATE account SET position = ?2 WHERE id = ?1";
  std::vector<std::int64_t> stored;
  {
    auto st = tx.conn.prepare(kIds);
    if (!st) return std::unexpected(st.error());
    auto ids = db::collect_ids(*st);
    if (!ids) return std::unexpected(ids.error());
    stored = std::move(*ids);
  }
  std::vector<std::int64_t> given = account_ids;
  std::sort(given.begin(), given.end());
  std::sort(stored.begin(), stored.end());
  if (given != stored) return std::unexpected(CoreError::invalid_argument("the order must name every account once"));
  for (std::size_t i = 0; i < account_ids.size(); ++i) {
    if (auto st = tx.conn.execute(kPosition, account_ids[i], static_cast<std::int64_t>(i)); !st) return st;
    tx.changes.accounts.insert(account_ids[i]);
  }
  return {};
}

Status set_account_label(WriteTx& tx, std::int64_t account_id, std::string_view label) {
  const std::string_view kept = trim_end(first_chars(mail_text::trim(label), kAccountLabelChars));
  std::optional<std::string> stored;
  if (!kept.empty()) stored = mail_text::well_formed(kept);
  return update_account(tx, "UPDATE account SET label = ?2 WHERE id = ?1", account_id, stored);
}

Status set_account_colour(WriteTx& tx, std::int64_t account_id, AccountColour colour) {
  return update_account(tx, "UPDATE account SET colour = ?2 WHERE id = ?1", account_id, account_colour::name(colour));
}

Status set_ai_reach(WriteTx& tx, std::int64_t account_id, AiReach reach) {
  const std::string_view word = reach == AiReach::Online ? "online" : "local";
  return update_account(tx, "UPDATE account SET ai_reach = ?2 WHERE id = ?1", account_id, word);
}

}  // namespace accounts

namespace images {

Status set_images_choice(WriteTx& tx, std::int64_t account_id, ImagesChoice choice) {
  const std::string_view word = choice == ImagesChoice::Always ? "always" : "ask";
  return update_account(tx, "UPDATE account SET images = ?2 WHERE id = ?1", account_id, word);
}

Result<std::string> trust_sender(WriteTx& tx, std::int64_t message_id) {
  constexpr std::string_view kSender =
      "SELECT m.account_id, c.email FROM message m LEFT JOIN contact c ON c.id = m.from_contact_id WHERE m.id = ?1";
  constexpr std::string_view kTrust = "INSERT OR IGNORE INTO image_sender(account_id, email) VALUES (?1, ?2)";
  std::int64_t account_id = 0;
  std::optional<std::string> address;
  {
    auto st = tx.conn.prepare(kSender);
    if (!st) return std::unexpected(st.error());
    st->bind(1, message_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return not_found();
    auto account = st->get_int64(0);
    if (!account) return std::unexpected(account.error());
    auto email = st->get_opt_text(1);
    if (!email) return std::unexpected(email.error());
    account_id = *account;
    address = std::move(*email);
  }
  if (!address) return std::unexpected(CoreError::invalid_argument("the message has no sender"));
  if (auto st = tx.conn.execute(kTrust, account_id, *address); !st) return std::unexpected(st.error());
  tx.changes.accounts.insert(account_id);
  return *address;
}

Status untrust_sender(WriteTx& tx, std::int64_t account_id, std::string_view address) {
  if (auto st = tx.conn.execute("DELETE FROM image_sender WHERE account_id = ?1 AND email = ?2", account_id, address);
      !st) {
    return st;
  }
  if (tx.conn.changes() > 0) tx.changes.accounts.insert(account_id);
  return {};
}

}  // namespace images

namespace read {

Result<Swipes> swipes(ReaderPool& pool, const SwipeAvailability& availability) {
  return with_reader(pool, [&](db::Connection& conn) { return queries::swipes_setting(conn, availability); });
}

Result<std::optional<std::int64_t>> account_by_address(ReaderPool& pool, std::string_view provider,
                                                       std::string_view address) {
  return with_reader(pool, [&](db::Connection& conn) { return accounts::find_by_address(conn, provider, address); });
}

}  // namespace read
}  // namespace velmorant
