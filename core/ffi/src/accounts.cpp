// Accounts and sync control: adding, signing out and removing accounts, checking a fresh sign-in
// against a stored account, starting sync, the sync status and the two observers. Each body hands
// its work to the sync service's account operations or to the store.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "velmorant/ffi/core.hpp"
#include "velmorant/store/accounts/account_reads.hpp"
#include "velmorant/store/accounts/account_settings.hpp"
#include "velmorant/store/demo/demo_mailbox.hpp"
#include "velmorant/sync/registry.hpp"
#include "velmorant/sync/service.hpp"

namespace velmorant {

Result<std::shared_ptr<TokenProvider>> CorePorts::token_provider_port() const {
  if (!token_provider) return std::unexpected(CoreError::not_configured("token_provider"));
  return token_provider;
}

Result<std::int64_t> Core::add_account(ProviderKind kind, const SignedInAccount& account, AccountColour colour) {
  // Refused before the engine is touched, so nothing is stored for a sign-in that cannot sync.
  const auto missing = lib::missing_scopes(kind, account.granted_scopes);
  if (!missing.empty()) {
    return std::unexpected(
        CoreError::invalid_argument(fmt::format("the sign-in wasn't granted {}", fmt::join(missing, " "))));
  }
  auto engine = sync_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  NewAccount record;
  record.provider = std::string(lib::kind_word(kind));
  record.email = account.username;
  record.granted_scopes = account.granted_scopes;
  record.display_name = account.display_name;
  // An empty provider account is no identifier: the stored one is kept.
  if (!account.provider_account.empty()) record.provider_account = account.provider_account;
  // So is an empty login name.
  if (!account.login_name.empty()) record.login_name = account.login_name;
  // A Microsoft account is its directory identity; an OAuth account its address.
  record.identified_by_provider_account = !lib::has_oauth_sign_in(kind) && kind != ProviderKind::fake;
  record.capabilities = lib::default_capabilities(kind);
  record.colour = colour;
  return lib::add_account(**engine, record);
}

// The most messages a demo account is seeded with: the mailbox is held in memory, and a count from
// outside must not exhaust it. More is InvalidArgument, before anything is made.
constexpr std::uint32_t kMaxDemoMessages = 100'000;

Result<std::int64_t> Core::add_demo_account(std::uint64_t seed, std::uint32_t count) {
  if (count > kMaxDemoMessages) {
    return std::unexpected(CoreError::invalid_argument(
        fmt::format("a demo account has at most {} messages, not {}", kMaxDemoMessages, count)));
  }
  auto engine = sync_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  return lib::add_demo_account(**engine, seed, count);
}

Result<std::int64_t> Core::seed_demo_mailbox(std::uint32_t rows) {
  auto opened = store();
  if (!opened) return std::unexpected(std::move(opened.error()));
  return store::seed_demo_mailbox(**opened, rows);
}

Status Core::remove_account(std::int64_t account_id, bool discard_pending) {
  auto engine = sync_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  return lib::remove_account(**engine, account_id, discard_pending);
}

Status Core::sign_out(std::int64_t account_id) {
  auto engine = sync_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  return lib::sign_out_account(**engine, account_id);
}

Result<std::optional<std::string>> Core::sign_in_claims(std::int64_t account_id) {
  auto engine = sync_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  return lib::claims_challenge(**engine, account_id);
}

Result<bool> Core::sign_in_matches(std::int64_t account_id, ProviderKind kind, const SignedInAccount& account) {
  auto opened = store();
  if (!opened) return std::unexpected(std::move(opened.error()));
  Store& s = **opened;
  // The OAuth sign-in names the account by its address alone.
  if (lib::has_oauth_sign_in(kind)) {
    auto found = read::account_by_address(*s.readers, lib::kind_word(kind), account.username);
    if (!found) return std::unexpected(std::move(found.error()));
    return *found && **found == account_id;
  }
  // A Microsoft account by its stable identity (the directory's object and tenant ids), whatever
  // its address or login name now is; one stored without it cannot be told apart, so never.
  auto row = read::account_by_id(*s.readers, account_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row || (*row)->provider != lib::kind_word(kind) || !(*row)->provider_account) return false;
  return *(*row)->provider_account == account.provider_account;
}

Status Core::start_sync() {
  auto engine = sync_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  return lib::start_all_accounts(**engine);
}

Result<SyncStatus> Core::sync_status() {
  auto engine = sync_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  return lib::sync_status(**engine);
}

Status Core::set_sync_observer(std::shared_ptr<SyncObserver> observer) {
  auto engine = sync_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  lib::set_sync_observer(**engine, std::move(observer));
  return {};
}

Status Core::set_body_observer(std::shared_ptr<BodyObserver> observer) {
  auto engine = sync_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  lib::set_body_observer(**engine, std::move(observer));
  return {};
}

}  // namespace velmorant
