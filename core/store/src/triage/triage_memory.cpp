/*
 * Remembers which label the user's corrections gave to a mailing list, sender or domain, and turns
 * that into a verdict for new mail. sender_facts reduces a message to those keys, upsert records a
 * label under one of them, and verdict reads them back and picks one. Rows belong to one account.
 * A row has a say only when it is decisive: flagged `always`, or given the same label at least
 * twice in a row. upsert notes the earlier row in the caller's restore list before it writes.
 */
#include "velmorant/store/triage/triage_memory.hpp"

#include <algorithm>
#include <array>

#include "velmorant/store/content/mail_text.hpp"

namespace velmorant {

namespace {

// Consumer mail domains: mail from them says nothing about the sender's organisation.
constexpr std::array<std::string_view, 19> kPublicMailDomains = {
    "gmail.com",  "googlemail.com", "icloud.com", "me.com",   "mac.com",        "outlook.com", "hotmail.com",
    "live.com",   "msn.com",        "yahoo.com",  "ymail.com", "aol.com",       "gmx.com",     "gmx.net",
    "zoho.com",   "yandex.com",     "proton.me",  "protonmail.com", "pm.me",
};

// The trimmed text after the last "@", or none when there is no "@".
std::optional<std::string> domain_after_at(std::string_view address) {
  // Searching from the end keeps an "@" inside a quoted local part out of the domain.
  const auto at = address.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  return std::string(mail_text::trim(address.substr(at + 1)));
}

// The threshold of 2 is also bound in queries::triage_memory_rows and implied by the count test in
// upsert; the three must change together.
bool decisive(const MemoryRow& row) { return row.always || row.count >= 2; }

}  // namespace

namespace triage {

// An exact comparison: the caller must pass lower case, and a subdomain of a listed name does not
// match.
bool is_public_mail_domain(std::string_view domain) {
  return std::find(kPublicMailDomains.begin(), kPublicMailDomains.end(), domain) != kPublicMailDomains.end();
}

Result<SenderFacts> sender_facts(db::Connection& conn, std::int64_t message_id) {
  static constexpr std::string_view kSql =
      "SELECT m.from_contact_id, c.email, m.list_id, a.email, a.id FROM message m "
      "LEFT JOIN contact c ON c.id = m.from_contact_id "
      "JOIN account a ON a.id = m.account_id WHERE m.id = ?1";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, message_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  SenderFacts facts;
  // An unknown message gives empty facts and no error, so verdict finds no keys to look up.
  if (!*row) return facts;
  auto contact_id = st->get_opt_int64(0);
  if (!contact_id) return std::unexpected(contact_id.error());
  auto email = st->get_opt_text(1);
  if (!email) return std::unexpected(email.error());
  auto list_id = st->get_opt_text(2);
  if (!list_id) return std::unexpected(list_id.error());
  auto own = st->get_text(3);
  if (!own) return std::unexpected(own.error());
  auto account = st->get_int64(4);
  if (!account) return std::unexpected(account.error());

  const std::string own_address = mail_text::lower(*own);
  std::optional<std::string> own_domain = domain_after_at(own_address);
  // An empty domain is dropped so that "no own domain" has a single form in the comparison below.
  if (own_domain && own_domain->empty()) own_domain.reset();

  if (*email) {
    std::string key = mail_text::lower(mail_text::trim(**email));
    // Mail from the account's own address teaches nothing about a sender. Contact, sender and
    // domain are set only inside this branch, so a domain never appears without a sender.
    if (key.find('@') != std::string::npos && key != own_address) {
      facts.contact = *contact_id;
      auto domain = domain_after_at(key);
      if (domain && !domain->empty() && domain != own_domain && !is_public_mail_domain(*domain))
        facts.domain = std::move(*domain);
      facts.sender = std::move(key);
    }
  }
  // White space alone counts as no list, but an accepted id is stored untrimmed, exactly as the
  // message row has it.
  if (*list_id && !mail_text::trim(**list_id).empty()) facts.list = std::move(**list_id);
  facts.account = *account;
  return facts;
}

}  // namespace triage

namespace triage_memory {

// An empty optional means that nothing is remembered for the key; a failed read is an error and is
// never reported as empty.
Result<std::optional<MemoryRow>> read_entry(db::Connection& conn, std::int64_t account_id, std::string_view scope,
                                            std::string_view key) {
  static constexpr std::string_view kSql =
      "SELECT label, count, always, updated_at FROM triage_memory WHERE account_id = ?1 AND scope = ?2 AND key = ?3";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, account_id).bind(2, scope).bind(3, key);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<MemoryRow>{};
  MemoryRow out;
  auto label = st->get_text(0);
  if (!label) return std::unexpected(label.error());
  auto count = st->get_int64(1);
  if (!count) return std::unexpected(count.error());
  auto always = st->get_bool(2);
  if (!always) return std::unexpected(always.error());
  auto updated = st->get_int64(3);
  if (!updated) return std::unexpected(updated.error());
  out.label = std::move(*label);
  out.count = *count;
  out.always = *always;
  out.updated_at = *updated;
  return std::optional<MemoryRow>(std::move(out));
}

// Returns true when the key starts to decide or decides for a different label, and false when the
// row is still too weak, already decided the same way, or was left alone.
Result<bool> upsert(WriteTx& tx, std::vector<MemoryRestore>& restores, std::int64_t account_id,
                    std::string_view scope, std::string_view key, Triage label, bool always) {
  auto before = read_entry(tx.conn, account_id, scope, key);
  if (!before) return std::unexpected(before.error());
  // Only the first state of a key is kept, since one correction may teach it several times and
  // undo must go back to before all of them. An empty `before` records that there was no row.
  const bool recorded = std::any_of(restores.begin(), restores.end(), [&](const MemoryRestore& r) {
    return r.account == account_id && r.scope == scope && r.key == key;
  });
  if (!recorded) restores.push_back(MemoryRestore{account_id, std::string(scope), std::string(key), *before});

  const std::string_view name = triage_name(label);
  // The count measures agreement in a row. After "read" three times, one "discard" starts again at
  // 1 with the new label, and the earlier three are forgotten.
  std::int64_t count = 1;
  bool new_always = always;
  if (*before) {
    const MemoryRow& old = **before;
    if (old.label == name) {
      count = old.count + 1;
      // Once set, the flag survives later corrections with the same label that do not ask for it.
      new_always = old.always || always;
    } else if (old.always && !always) {
      // A flagged row gives way only to another flagged correction; a plain one with a different
      // label leaves it unchanged.
      return false;
    }
  }

  static constexpr std::string_view kSql =
      "INSERT INTO triage_memory (account_id, scope, key, label, count, always, updated_at) "
      "VALUES (?7, ?1, ?2, ?3, ?4, ?5, ?6) "
      "ON CONFLICT (account_id, scope, key) DO UPDATE SET label = excluded.label, count = excluded.count, "
      "always = excluded.always, updated_at = excluded.updated_at";
  auto st = tx.conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, scope).bind(2, key).bind(3, name).bind(4, count).bind(5, new_always).bind(6, tx.now).bind(7, account_id);
  if (auto ran = st->run(); !ran) return std::unexpected(ran.error());

  // From here the written row is decisive. Going from count 1 to 2 returns true; from 2 to 3
  // returns false, because the old row already decided for this label.
  if (!new_always && count <= 1) return false;
  if (!*before) return true;
  const MemoryRow& old = **before;
  return !decisive(old) || old.label != name;
}

Result<std::optional<MemoryVerdict>> verdict(db::Connection& conn, const SenderFacts& facts) {
  struct Kept {
    std::string_view scope;
    MemoryRow row;
  };
  std::vector<Kept> kept;
  // The order is the precedence: list before sender before domain.
  const std::array<std::pair<std::string_view, const std::optional<std::string>*>, 3> keys = {{
      {"list", &facts.list},
      {"sender", &facts.sender},
      {"domain", &facts.domain},
  }};
  for (const auto& [scope, key] : keys) {
    if (!*key) continue;
    auto row = read_entry(conn, facts.account, scope, **key);
    if (!row) return std::unexpected(row.error());
    if (*row && decisive(**row)) kept.push_back(Kept{scope, std::move(**row)});
  }
  if (kept.empty()) return std::optional<MemoryVerdict>{};
  // A flagged key beats the order. With a learned "read" for the list and a flagged "discard" for
  // the sender, the sender wins; without flags the list would.
  auto pick = std::find_if(kept.begin(), kept.end(), [](const Kept& k) { return k.row.always; });
  if (pick == kept.end()) pick = kept.begin();
  return std::optional<MemoryVerdict>(
      MemoryVerdict{std::string(pick->scope), aggregate::split_from_label(pick->row.label), pick->row.always});
}

}  // namespace triage_memory

}  // namespace velmorant
