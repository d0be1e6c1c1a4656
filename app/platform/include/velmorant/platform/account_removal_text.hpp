// The texts around removing an account whose provider can revoke the application's access: the
// dialog's revocation choice, and the alert after a removal whose revocation the provider did
// not confirm. The provider's words (who holds the access, how to remove it by hand) come from
// the core's `accessRemovalNote`; a provider without a note has none of these texts.
#pragma once

#include <optional>
#include <string>

#include "velmorant/bindings/interface.hpp"

namespace velmorant::platform {

// The word for this machine in the texts.
inline constexpr const char* kThisDevice = "computer";

struct AccountRemovalText {
  std::string holder;
  std::string removeYourself;
  std::string device = kThisDevice;

  [[nodiscard]] static AccountRemovalText fromNote(const bindings::AccessRemovalNote& note);
  // The core's note for the account's provider, if it has a provider kind and the kind a note.
  [[nodiscard]] static std::optional<AccountRemovalText> forAccount(const bindings::AccountInfo& account);

  // "Also remove Velmorant's access at {holder}"
  [[nodiscard]] std::string revocationChoice() const;
  // A fixed sentence, the same for every provider.
  [[nodiscard]] std::string revocationEffect() const;
  // "Velmorant's access at {holder} wasn't removed"
  [[nodiscard]] std::string accessNotRemovedTitle() const;
  // The alert's message for the removed account's shown name (`shownName`).
  [[nodiscard]] std::string accessNotRemovedMessage(const std::string& accountName) const;

  friend bool operator==(const AccountRemovalText&, const AccountRemovalText&) = default;
};

// The name the window shows for an account: its label when it has a non-empty one, else its address.
[[nodiscard]] std::string shownName(const bindings::AccountInfo& account);

}  // namespace velmorant::platform
