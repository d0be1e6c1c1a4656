// What a provider can do for one account. The membership lives in the account's `membership`
// column, every other field in its stored capabilities document.
#pragma once

#include <cstdint>

namespace velmorant {

enum class Membership : std::uint8_t { exclusive, multi };
// How far the provider's thread ids are trusted: `reliable` threads by them first, `hint_only`
// uses them after the local evidence, `none` never.
enum class ThreadHint : std::uint8_t { reliable, hint_only, none };
enum class ChangeFeed : std::uint8_t { per_container, per_account };
enum class LabelCatalog : std::uint8_t { full, fixed_names, messages_only };

struct AccountCapabilities {
  Membership membership = Membership::exclusive;
  bool stable_message_ids = false;
  bool server_deferred_send = false;
  bool server_search = false;
  bool focused_signal = false;
  bool people_search = false;
  ThreadHint thread_hint = ThreadHint::none;
  ChangeFeed change_feed = ChangeFeed::per_container;
  LabelCatalog label_catalog = LabelCatalog::messages_only;
  bool create_folders = false;

  friend bool operator==(const AccountCapabilities&, const AccountCapabilities&) = default;
};

}  // namespace velmorant
