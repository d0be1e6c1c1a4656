#include "velmorant/platform/account_removal_text.hpp"

#include <velmorant/text/bidi_isolate.hpp>

namespace velmorant::platform {

AccountRemovalText AccountRemovalText::fromNote(const bindings::AccessRemovalNote& note) {
  return AccountRemovalText{note.holder, note.removeYourself, kThisDevice};
}

std::optional<AccountRemovalText> AccountRemovalText::forAccount(const bindings::AccountInfo& account) {
  if (!account.providerKind) return std::nullopt;
  const auto note = bindings::accessRemovalNote(*account.providerKind);
  if (!note) return std::nullopt;
  return fromNote(*note);
}

std::string AccountRemovalText::revocationChoice() const { return "Also remove Velmorant's access at " + holder; }

std::string AccountRemovalText::revocationEffect() const {
  return "This signs the account out of Velmorant on your other devices too.";
}

std::string AccountRemovalText::accessNotRemovedTitle() const {
  return "Velmorant's access at " + holder + " wasn't removed";
}

std::string AccountRemovalText::accessNotRemovedMessage(const std::string& accountName) const {
  return "\u201C" + bidi_isolated(accountName) + "\u201D was removed from this " + device + ", but " + holder +
         " didn't confirm that Velmorant's access " +
         "was removed, so Velmorant may still be signed in to it on your other devices. " + removeYourself;
}

std::string shownName(const bindings::AccountInfo& account) {
  if (account.label && !account.label->empty()) return *account.label;
  return account.email;
}

}  // namespace velmorant::platform
