// Account rows on the writer side: creating or refreshing an account at sign-in, storing what its
// provider can do, signing it out, counting its unsent changes, and removing it with everything
// stored for it. Inside the caller's writer job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmorant/store/accounts/account_colour.hpp"
#include "velmorant/store/documents/capabilities.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// A signed-in mailbox.
struct NewAccount {
  std::string provider;  // "gmail", "graph" or "fake"
  std::string email;
  std::vector<std::string> granted_scopes;
  std::optional<std::string> display_name;
  std::optional<std::string> provider_account;
  // The name the user signs in with, when it is known: a Microsoft work account's user principal
  // name is often not its mailbox's address. None keeps the stored one.
  std::optional<std::string> login_name;
  AccountCapabilities capabilities;
  std::optional<AccountColour> colour;  // none: the least used colour
  // The provider account is the account's stable identity (a Microsoft directory's object and
  // tenant ids): an account of the provider that has it is this one, whatever its address.
  bool identified_by_provider_account = false;
};

// Creates the account, or brings the one with the same provider and address (compared without
// letter case) up to date and signs it in again; gives its id and records it as changed. With
// `identified_by_provider_account`, the one with the same provider account comes first and takes
// the new address (unless another account of the provider has it). A login name given replaces
// the stored one.
[[nodiscard]] Result<std::int64_t> ensure_account(WriteTx& tx, const NewAccount& account);

namespace apply {

// Stores the membership and the capabilities document. An unknown id changes nothing.
[[nodiscard]] Status update_account_kind(WriteTx& tx, std::int64_t account_id, const AccountCapabilities& caps);
// Marks the account signed out, keeping its mail and queued changes; NotFound without the row.
[[nodiscard]] Status mark_signed_out(WriteTx& tx, std::int64_t account_id);
// Deletes the account and everything stored for it. Gives the blob digests no other account uses
// any more, whose `blob` rows it deleted, for the caller to delete their files after the commit.
[[nodiscard]] Result<std::vector<std::string>> remove_account(WriteTx& tx, std::int64_t account_id);

}  // namespace apply

namespace accounts {
// The account's queued and in-flight changes.
[[nodiscard]] Result<std::uint32_t> unsynced_count(WriteTx& tx, std::int64_t account_id);
}  // namespace accounts

}  // namespace velmorant
