// Records of the core object's settings operations, in their fields' order (the order they cross the
// exported interface in).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velmorant/core/provider_kind.hpp"
#include "velmorant/store/accounts/account_colour.hpp"
#include "velmorant/store/accounts/account_reads.hpp"
#include "velmorant/store/documents/capabilities.hpp"
#include "velmorant/store/documents/swipes.hpp"
#include "velmorant/store/reads/people_reads.hpp"

namespace velmorant {

// One account as the window and the settings list it.
struct AccountInfo {
  std::int64_t id = 0;
  std::string email;
  std::optional<std::string> display_name;
  std::optional<ProviderKind> provider_kind;  // none for a provider word no kind has
  std::string provider_name;
  AccountCapabilities capabilities;
  bool can_write = false;  // a running worker with write access
  std::optional<std::string> provider_account;
  std::uint32_t position = 0;
  AccountColour colour = AccountColour::teal;
  std::optional<std::string> label;
  ImagesChoice images = ImagesChoice::Ask;
  AiReach ai_reach = AiReach::LocalOnly;
  std::optional<std::string> login_name;  // the name it signs in with (the next sign-in's hint)
  friend bool operator==(const AccountInfo&, const AccountInfo&) = default;
};

// Also used as they are: `ImagesChoice` (ask, always), `AiReach` (local only, online),
// `ImageDecision` (show, ask, never), `SwipeAction` and `Swipes`.

}  // namespace velmorant
