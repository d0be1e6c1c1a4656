#include "velmorant/store/content/contacts.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <set>
#include <string_view>

#include "velmorant/store/content/mail_text.hpp"
#include "velmorant/store/threads/store_lookups.hpp"

namespace velmorant::contacts {
namespace {

// The trimmed name, or nothing when it is absent or blank.
std::optional<std::string> clean_name(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  const std::string_view trimmed = mail_text::trim(*name);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Status insert_participant(db::Connection& conn, std::int64_t message_id, std::int64_t contact_id,
                          ParticipantRole role, bool* inserted = nullptr) {
  constexpr std::string_view kSql =
      "INSERT OR IGNORE INTO message_participant(message_id, contact_id, role) VALUES (?1, ?2, ?3)";
  if (auto ran = conn.execute(kSql, message_id, contact_id, static_cast<int>(role)); !ran) return ran;
  if (inserted) *inserted = conn.changes() > 0;
  return {};
}

Result<bool> query_bool(db::Connection& conn, std::string_view sql, std::int64_t a, std::int64_t b) {
  auto v = conn.query_int64(sql, a, b);
  if (!v) return std::unexpected(v.error());
  return v->value_or(0) != 0;
}

Status raise_sent_score(db::Connection& conn, std::int64_t contact_id, double t, std::int64_t date) {
  constexpr std::string_view kOld = "SELECT sent_score FROM contact WHERE id = ?1";
  constexpr std::string_view kUpdate =
      "UPDATE contact SET sent_score = ?2, source = 'mail',\n"
      "           last_contacted_at = max(coalesce(last_contacted_at, 0), ?3) WHERE id = ?1";
  auto st = conn.prepare(kOld);
  if (!st) return std::unexpected(st.error());
  st->bind(1, contact_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return not_found();
  auto old = st->get_real(0);
  if (!old) return std::unexpected(old.error());
  const double score = raised_sent_score(*old, t);
  st->reset();
  return conn.execute(kUpdate, contact_id, score, date);
}

// The sender's participant row; the first time for the message, the contact's score rises by one
// and its last-contacted time moves to the message date when later (`counted` tells), both at the
// end of the job.
Status count_sender(WriteTx& tx, std::int64_t message_id, std::int64_t contact_id, std::int64_t date, bool& counted) {
  if (auto ok = insert_participant(tx.conn, message_id, contact_id, ParticipantRole::sender, &counted); !ok) return ok;
  if (!counted) return {};
  auto [at, fresh] = tx.sender_counts.try_emplace(contact_id, 0, date);
  at->second.first += 1;
  at->second.second = std::max(at->second.second, date);
  return {};
}

}  // namespace

Result<std::int64_t> ensure_contact(db::Connection& conn, std::int64_t account_id, const MailAddress& address) {
  constexpr std::string_view kFind = "SELECT id, name, source FROM contact WHERE account_id = ?1 AND email = ?2";
  constexpr std::string_view kSetName = "UPDATE contact SET name = ?2 WHERE id = ?1";
  constexpr std::string_view kSetSource = "UPDATE contact SET source = 'mail' WHERE id = ?1";
  constexpr std::string_view kInsert = "INSERT INTO contact(account_id, email, name) VALUES (?1, ?2, ?3)";

  const std::optional<std::string> name = clean_name(address.name);
  std::optional<std::int64_t> found;
  bool name_missing = false;
  bool not_mail = false;
  {
    auto st = conn.prepare(kFind);
    if (!st) return std::unexpected(st.error());
    st->bind_all(account_id, address.email);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
      auto id = st->get_int64(0);
      if (!id) return std::unexpected(id.error());
      auto stored_name = st->get_opt_text(1);
      if (!stored_name) return std::unexpected(stored_name.error());
      auto source = st->get_text(2);
      if (!source) return std::unexpected(source.error());
      found = *id;
      name_missing = !stored_name->has_value();
      not_mail = *source != "mail";
    }
  }
  if (!found) {
    if (auto ran = conn.execute(kInsert, account_id, address.email, name); !ran) return std::unexpected(ran.error());
    return conn.last_insert_rowid();
  }
  if (name_missing && name) {
    if (auto ran = conn.execute(kSetName, *found, *name); !ran) return std::unexpected(ran.error());
  }
  if (not_mail) {
    if (auto ran = conn.execute(kSetSource, *found); !ran) return std::unexpected(ran.error());
  }
  return *found;
}

Status record_sender(WriteTx& tx, std::int64_t message_id, const MailAddress& sender, std::int64_t date) {
  constexpr std::string_view kPoint = "UPDATE message SET from_contact_id = ?2 WHERE id = ?1";

  auto account = message_account(tx.conn, message_id);
  if (!account) return std::unexpected(account.error());
  auto contact = ensure_contact(tx.conn, *account, sender);
  if (!contact) return std::unexpected(contact.error());
  bool counted = false;
  if (auto ok = count_sender(tx, message_id, *contact, date, counted); !ok) return ok;
  if (!counted) return {};
  return tx.conn.execute(kPoint, message_id, *contact);
}

Status record_new_sender(WriteTx& tx, std::int64_t message_id, std::int64_t contact_id, std::int64_t date) {
  bool counted = false;
  return count_sender(tx, message_id, contact_id, date, counted);
}

Status write_sender_counts(WriteTx& tx) {
  // n messages counted at once: coalesce(score, 0) + 1 n times is coalesce(score, 0) + n, and the
  // latest of max(coalesce(last_contacted_at, 0), date) over their dates is taken with the latest
  // date.
  constexpr std::string_view kScore =
      "UPDATE contact SET score = coalesce(score, 0) + ?2,\n"
      "               last_contacted_at = max(coalesce(last_contacted_at, 0), ?3) WHERE id = ?1";
  for (const auto& [contact_id, counted] : tx.sender_counts) {
    if (auto ran = tx.conn.execute(kScore, contact_id, counted.first, counted.second); !ran) return ran;
  }
  tx.sender_counts.clear();
  return {};
}

double raised_sent_score(double old, double t) {
  if (old == 0.0) return t;
  const double hi = std::max(old, t);
  const double lo = std::min(old, t);
  return hi + std::log2(1.0 + std::exp2(lo - hi));
}

namespace {

// Records the recipients of a message of `account_id`. For a message inserted in this job
// (`fresh`), its recipient rows are the ones written here, so they are followed in memory instead
// of being read back.
Status record_recipients(WriteTx& tx, std::int64_t account_id, bool sent, bool fresh, std::int64_t message_id,
                         const std::vector<MailAddress>& to, const std::vector<MailAddress>& cc,
                         const std::vector<MailAddress>& bcc, const std::vector<MailAddress>& reply_to,
                         std::int64_t date) {
  constexpr std::string_view kWasRecipient =
      "SELECT EXISTS(SELECT 1 FROM message_participant WHERE message_id = ?1 AND contact_id = ?2\n"
      "              AND role IN (1, 2, 3))";
  constexpr std::string_view kDropTo =
      "DELETE FROM message_participant WHERE message_id = ?1 AND contact_id = ?2 AND role = ?3";

  const double t = static_cast<double>(date) / kSentScorePeriodMs;
  std::set<std::int64_t> written;  // contacts with a To, Cc or Bcc row (fresh messages)
  std::set<std::int64_t> written_to;  // of those, with a To row

  const std::pair<const std::vector<MailAddress>*, ParticipantRole> lists[] = {
      {&to, ParticipantRole::to}, {&cc, ParticipantRole::cc}, {&bcc, ParticipantRole::bcc}};
  for (const auto& [list, role] : lists) {
    for (const MailAddress& address : *list) {
      auto contact = ensure_contact(tx.conn, account_id, address);
      if (!contact) return std::unexpected(contact.error());
      bool was = written.contains(*contact);
      // Only a message in Sent raises scores, so only there does an earlier row matter.
      if (!fresh && sent) {
        auto found = query_bool(tx.conn, kWasRecipient, message_id, *contact);
        if (!found) return std::unexpected(found.error());
        was = *found;
      }
      if (role == ParticipantRole::cc && (!fresh || written_to.erase(*contact) > 0)) {
        if (auto ran = tx.conn.execute(kDropTo, message_id, *contact, static_cast<int>(ParticipantRole::to)); !ran) {
          return ran;
        }
      }
      if (auto ok = insert_participant(tx.conn, message_id, *contact, role); !ok) return ok;
      written.insert(*contact);
      if (role == ParticipantRole::to) written_to.insert(*contact);
      if (!was && sent) {
        if (auto ok = raise_sent_score(tx.conn, *contact, t, date); !ok) return ok;
      }
    }
  }
  for (const MailAddress& address : reply_to) {
    auto contact = ensure_contact(tx.conn, account_id, address);
    if (!contact) return std::unexpected(contact.error());
    if (auto ok = insert_participant(tx.conn, message_id, *contact, ParticipantRole::reply_to); !ok) return ok;
  }
  return {};
}

}  // namespace

Status record_participants(WriteTx& tx, std::int64_t message_id, const std::vector<MailAddress>& to,
                           const std::vector<MailAddress>& cc, const std::vector<MailAddress>& bcc,
                           const std::vector<MailAddress>& reply_to, std::int64_t date) {
  auto sent = containers::message_in_role(tx.conn, message_id, "sent");
  if (!sent) return std::unexpected(sent.error());
  auto account = message_account(tx.conn, message_id);
  if (!account) return std::unexpected(account.error());
  return record_recipients(tx, *account, *sent, false, message_id, to, cc, bcc, reply_to, date);
}

Status record_recipients_of(WriteTx& tx, std::int64_t account_id, std::int64_t message_id,
                            const std::vector<MailAddress>& to, const std::vector<MailAddress>& cc,
                            const std::vector<MailAddress>& reply_to, std::int64_t date, bool new_message) {
  auto sent = containers::message_in_role(tx.conn, message_id, "sent");
  if (!sent) return std::unexpected(sent.error());
  return record_recipients(tx, account_id, *sent, new_message, message_id, to, cc, {}, reply_to, date);
}

Status record_recipients_in(WriteTx& tx, std::int64_t account_id, std::int64_t message_id, bool in_sent,
                            const std::vector<MailAddress>& to, const std::vector<MailAddress>& cc,
                            const std::vector<MailAddress>& reply_to, std::int64_t date, bool new_message) {
  return record_recipients(tx, account_id, in_sent, new_message, message_id, to, cc, {}, reply_to, date);
}

Result<MessageParticipants> message_participants(db::Connection& conn, std::int64_t message_id) {
  // Rows come in the table's key order (role, then contact); nothing else depends on it.
  constexpr std::string_view kSql =
      "SELECT p.role, c.name, c.email FROM message_participant p JOIN contact c ON c.id = p.contact_id\n"
      "             WHERE p.message_id = ?1 ORDER BY p.role, p.contact_id";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, message_id);
  MessageParticipants out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto role = st->get_int64(0);
    if (!role) return std::unexpected(role.error());
    auto name = st->get_opt_text(1);
    if (!name) return std::unexpected(name.error());
    auto email = st->get_text(2);
    if (!email) return std::unexpected(email.error());
    MailAddress address{std::move(*email), std::move(*name)};
    switch (*role) {
      case 0: out.sender = std::move(address); break;
      case 1: out.to.push_back(std::move(address)); break;
      case 2: out.cc.push_back(std::move(address)); break;
      case 4: out.reply_to.push_back(std::move(address)); break;
      default: break;  // Bcc and unknown roles are not shown
    }
  }
  return out;
}

Result<std::int64_t> message_account(db::Connection& conn, std::int64_t message_id) {
  constexpr std::string_view kSql = "SELECT account_id FROM message WHERE id = ?1";
  auto v = conn.query_int64(kSql, message_id);
  if (!v) return std::unexpected(v.error());
  if (!*v) return store_error("query returned no rows");
  return **v;
}

std::vector<MailAddress> parse_address_list(std::string_view text) {
  constexpr std::string_view kSeparator = ", ";
  std::vector<MailAddress> out;
  std::string buffer;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(kSeparator, start);
    const std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!buffer.empty()) buffer += kSeparator;
    buffer += piece;
    buffer = std::string(mail_text::trim(buffer));
    const std::size_t space = buffer.rfind(' ');
    const std::string_view whole = buffer;
    const std::string_view email = space == std::string::npos ? whole : whole.substr(space + 1);
    const std::string_view name = space == std::string::npos ? std::string_view{} : whole.substr(0, space);
    if (email.find('@') != std::string_view::npos) {
      const std::string_view trimmed_name = mail_text::trim(name);
      out.push_back(MailAddress{std::string(email), trimmed_name.empty() ? std::nullopt
                                                                          : std::optional<std::string>(trimmed_name)});
      buffer.clear();
    }
    if (end == std::string_view::npos) break;
    start = end + kSeparator.size();
  }
  return out;
}

}  // namespace velmorant::contacts
