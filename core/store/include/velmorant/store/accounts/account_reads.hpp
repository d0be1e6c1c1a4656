// Reading accounts: one by id, or all of them in the user's order. Both read the same fixed
// column list and map each row with `accounts::account_from_row`. Stored words are compared
// exactly; an unknown word reads as the cautious default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmorant/store/accounts/account_colour.hpp"
#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/documents/capabilities.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/read.hpp"

namespace velmorant {

// Whether remote images load without asking ("always") or not ("ask").
enum class ImagesChoice : std::uint8_t { Ask, Always };
// Where on-device work may reach: only this machine, or online services too ("online").
enum class AiReach : std::uint8_t { LocalOnly, Online };

struct AccountRecord {
  std::int64_t id = 0;
  std::string provider;  // "gmail", "graph" or "fake"
  std::string email;
  std::optional<std::string> display_name;
  Membership membership = Membership::Exclusive;
  std::optional<std::string> provider_account;
  std::vector<std::string> granted_scopes;
  AccountCapabilities capabilities;  // membership included
  std::uint32_t position = 0;
  AccountColour colour = AccountColour::teal;
  std::optional<std::string> label;
  ImagesChoice images = ImagesChoice::Ask;
  bool signed_out = false;
  AiReach ai_reach = AiReach::LocalOnly;
  // The name the account signs in with; none for the demo account.
  std::optional<std::string> login_name;

  friend bool operator==(const AccountRecord&, const AccountRecord&) = default;
};

// The 15 columns every account read selects, in `account_from_row`'s order.
inline constexpr std::string_view kAccountColumns =
    "id, provider, email, display_name, membership, provider_account, granted_scopes, capabilities, position, "
    "colour, label, images, signed_out, ai_reach, login_name";

namespace accounts {
// Maps the current row of a statement selecting `kAccountColumns`. A damaged capabilities
// document gives the fallback capabilities; a position outside 32 bits is a store error.
[[nodiscard]] Result<AccountRecord> account_from_row(const db::Statement& st);
// The scopes of a stored `granted_scopes` text, split on white space without empty entries.
[[nodiscard]] std::vector<std::string> split_scopes(std::string_view text);
}  // namespace accounts

namespace queries {
// The account with that id; nothing when there is none.
[[nodiscard]] Result<std::optional<AccountRecord>> account_by_id(db::Connection& conn, std::int64_t account_id);
// Every account by position, ties by id.
[[nodiscard]] Result<std::vector<AccountRecord>> account_rows(db::Connection& conn);
}  // namespace queries

namespace read {
// Steps `st` (running the all-accounts statement) once: the next account, or nothing at the end.
[[nodiscard]] Result<std::optional<AccountRecord>> next_account_row(db::Statement& st);
[[nodiscard]] Result<std::optional<AccountRecord>> account_by_id(ReaderPool& pool, std::int64_t account_id);
[[nodiscard]] Result<std::vector<AccountRecord>> accounts_in_order(ReaderPool& pool);
}  // namespace read

}  // namespace velmorant

namespace velmorant::diagnostics {
// Whether the database engine was built with full-text search: one compile option is exactly
// "ENABLE_FTS5".
[[nodiscard]] bool has_fts5(const std::vector<std::string>& compile_options);
}  // namespace velmorant::diagnostics
