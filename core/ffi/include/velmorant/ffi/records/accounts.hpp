// Records of the core object's accounts operations, in their fields' order (the order they cross the
// exported interface in). The provider kind, the accent colour and the sync status are the sync
// service's and the store's own (`ProviderKind`, `AccountColour`, `SyncStatus`).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmorant/core/provider_kind.hpp"
#include "velmorant/store/accounts/account_colour.hpp"
#include "velmorant/sync/observers.hpp"

namespace velmorant {

// What the application's sign-in hands over for one mailbox.
struct SignedInAccount {
  std::string provider_account;  // the provider's own identifier of the account
  std::string username;          // the mail address
  std::optional<std::string> display_name;
  std::vector<std::string> granted_scopes;
  // The name the user signed in with (a Microsoft account's user principal name, a Gmail
  // account's address); empty when the sign-in gave none.
  std::string login_name;
  friend bool operator==(const SignedInAccount&, const SignedInAccount&) = default;
};

}  // namespace velmorant
