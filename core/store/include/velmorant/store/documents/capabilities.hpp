// What an account's provider can do. The membership lives in `account.membership` ("exclusive"
// or "multi"); everything else is the `StoredCapabilities` JSON document in
// `account.capabilities`:
// {"stable_message_ids":..,"server_deferred_send":..,"server_search":..,"focused_signal":..,
//  "people_search":..,"thread_hint":"reliable|hint_only|none","change_feed":"container|account",
//  "label_catalog":"full|fixed_names|messages_only","create_folders":..}
// Reading never fails: a damaged document gives the most cautious capabilities.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"

namespace velmorant {

enum class Membership : std::uint8_t { Exclusive, Multi };
enum class ThreadHint : std::uint8_t { Reliable, HintOnly, None };
enum class ChangeFeed : std::uint8_t { PerContainer, PerAccount };
enum class LabelCatalog : std::uint8_t { Full, FixedNames, MessagesOnly };

struct AccountCapabilities {
  Membership membership = Membership::Exclusive;
  bool stable_message_ids = false;
  bool server_deferred_send = false;
  bool server_search = false;
  bool focused_signal = false;
  bool people_search = false;
  ThreadHint thread_hint = ThreadHint::None;
  ChangeFeed change_feed = ChangeFeed::PerContainer;
  LabelCatalog label_catalog = LabelCatalog::MessagesOnly;
  bool create_folders = false;

  friend bool operator==(const AccountCapabilities&, const AccountCapabilities&) = default;
};

namespace capabilities {

// The document of everything but the membership. Writing into a string cannot fail.
std::string write_capabilities(const AccountCapabilities& caps);
// Reads the document; `multi` is whether the account's membership column is "multi". Any
// unreadable text gives the fallback: every Boolean false, thread hint none, per-container
// changes, messages-only labels.
AccountCapabilities parse_capabilities(bool multi, std::string_view text);

}  // namespace capabilities

namespace accounts {

// The thread hint of the account's stored capabilities; NotFound without the account.
[[nodiscard]] Result<ThreadHint> thread_hint(db::Connection& conn, std::int64_t account_id);
// The account's capabilities with its membership ("multi" exactly is multi, anything else
// exclusive); NotFound without the account.
[[nodiscard]] Result<AccountCapabilities> membership_and_capabilities(db::Connection& conn, std::int64_t account_id);
// The lowest id of an account of this provider kind ("gmail", "graph", "fake") and address,
// the address compared without ASCII letter case; none when there is no such account.
[[nodiscard]] Result<std::optional<std::int64_t>> find_by_address(db::Connection& conn, std::string_view provider,
                                                                  std::string_view address);

}  // namespace accounts
}  // namespace velmorant
