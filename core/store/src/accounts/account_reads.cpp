#include "velmorant/store/accounts/account_reads.hpp"

#include <limits>

#include "velmorant/store/foundation/read_rows.hpp"

namespace velmorant {

namespace accounts {

std::vector<std::string> split_scopes(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !space(text[i])) ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

Result<AccountRecord> account_from_row(const db::Statement& st) {
  AccountRecord a;
  auto id = st.get_int64(0);
  if (!id) return std::unexpected(id.error());
  a.id = *id;
  auto provider = st.get_text(1);
  if (!provider) return std::unexpected(provider.error());
  a.provider = std::move(*provider);
  auto email = st.get_text(2);
  if (!email) return std::unexpected(email.error());
  a.email = std::move(*email);
  auto display = st.get_opt_text(3);
  if (!display) return std::unexpected(display.error());
  a.display_name = std::move(*display);
  auto membership = st.get_text(4);
  if (!membership) return std::unexpected(membership.error());
  const bool multi = *membership == "multi";
  a.membership = multi ? Membership::Multi : Membership::Exclusive;
  auto provider_account = st.get_opt_text(5);
  if (!provider_account) return std::unexpected(provider_account.error());
  a.provider_account = std::move(*provider_account);
  auto scopes = st.get_text(6);
  if (!scopes) return std::unexpected(scopes.error());
  a.granted_scopes = split_scopes(*scopes);
  auto caps = st.get_text(7);
  if (!caps) return std::unexpected(caps.error());
  a.capabilities = capabilities::parse_capabilities(multi, *caps);
  auto position = rows::get_u32(st, 8);
  if (!position) return std::unexpected(position.error());
  a.position = *position;
  auto colour = st.get_text(9);
  if (!colour) return std::unexpected(colour.error());
  a.colour = account_colour::from_name(*colour);
  auto label = st.get_opt_text(10);
  if (!label) return std::unexpected(label.error());
  a.label = std::move(*label);
  auto images = st.get_text(11);
  if (!images) return std::unexpected(images.error());
  a.images = *images == "always" ? ImagesChoice::Always : ImagesChoice::Ask;
  auto signed_out = st.get_bool(12);
  if (!signed_out) return std::unexpected(signed_out.error());
  a.signed_out = *signed_out;
  auto reach = st.get_text(13);
  if (!reach) return std::unexpected(reach.error());
  a.ai_reach = *reach == "online" ? AiReach::Online : AiReach::LocalOnly;
  auto login_name = st.get_opt_text(14);
  if (!login_name) return std::unexpected(login_name.error());
  a.login_name = std::move(*login_name);
  return a;
}

}  // namespace accounts

namespace {
const std::string& by_id_sql() {
  // never destroyed: the core's threads may still use it while the process exits
  static const std::string& kSql =
      *new std::string(std::string("SELECT ") + std::string(kAccountColumns) + " FROM account WHERE id = ?1");
  return kSql;
}
const std::string& all_sql() {
  // never destroyed: the core's threads may still use it while the process exits
  static const std::string& kSql =
      *new std::string(std::string("SELECT ") + std::string(kAccountColumns) + " FROM account ORDER BY position, id");
  return kSql;
}
}  // namespace

namespace read {
Result<std::optional<AccountRecord>> next_account_row(db::Statement& st) {
  return rows::next_row<AccountRecord>(st, accounts::account_from_row);
}
}  // namespace read

namespace queries {

Result<std::optional<AccountRecord>> account_by_id(db::Connection& conn, std::int64_t account_id) {
  auto st = conn.prepare(by_id_sql());
  if (!st) return std::unexpected(st.error());
  st->bind(1, account_id);
  return read::next_account_row(*st);
}

Result<std::vector<AccountRecord>> account_rows(db::Connection& conn) {
  auto st = conn.prepare(all_sql());
  if (!st) return std::unexpected(st.error());
  return db::collect(*st, accounts::account_from_row);
}

}  // namespace queries

namespace read {
Result<std::optional<AccountRecord>> account_by_id(ReaderPool& pool, std::int64_t account_id) {
  return with_reader(pool, [&](db::Connection& conn) { return queries::account_by_id(conn, account_id); });
}
Result<std::vector<AccountRecord>> accounts_in_order(ReaderPool& pool) {
  return with_reader(pool, [&](db::Connection& conn) { return queries::account_rows(conn); });
}
}  // namespace read

}  // namespace velmorant

namespace velmorant::diagnostics {
bool has_fts5(const std::vector<std::string>& compile_options) {
  for (const auto& option : compile_options)
    if (option == "ENABLE_FTS5") return true;
  return false;
}
}  // namespace velmorant::diagnostics
