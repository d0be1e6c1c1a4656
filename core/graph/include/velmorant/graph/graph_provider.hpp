// The Provider of Microsoft accounts over Microsoft Graph: the folder tree and per-folder delta
// feeds, categories as labels, bodies and attachments, queued changes replayed, drafts saved with
// their attachments and sent by the service, directory and server search, and the claims
// challenge the service returns for a new sign-in.
//
// One provider per account; it owns its client, transport and pacing, and shares nothing with
// other accounts.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/core/ports.hpp"
#include "velmorant/core/provider.hpp"
#include "velmorant/graph/settings.hpp"
#include "velmorant/graph/transport.hpp"

namespace velmorant::graph {

// The account as the store records it.
struct GraphAccount {
  std::int64_t account_id = 0;
  std::string provider_account;
  std::vector<std::string> granted_scopes;
};

// The capabilities of an account with these grants: people search with User.ReadBasic.All,
// named categories with MailboxSettings.ReadWrite.
[[nodiscard]] AccountCapabilities capabilities_for(const std::vector<std::string>& granted,
                                                   std::string_view resource);

// The bare names of the granted Graph permissions, in their fixed order ("Mail.ReadWrite",
// "Mail.Send", "MailboxSettings.ReadWrite", "User.Read", "User.ReadBasic.All"); all five when
// the account has none recorded.
[[nodiscard]] std::vector<std::string> granted_token_scopes(const std::vector<std::string>& granted,
                                                            std::string_view resource);

// A provider whose requests go through `transport`.
[[nodiscard]] std::shared_ptr<Provider> make_provider(GraphAccount account, std::shared_ptr<TokenProvider> tokens,
                                                      std::shared_ptr<WallClock> clock, Settings settings,
                                                      std::shared_ptr<Transport> transport);

// The transport settings of the Graph settings: their CA file and time-outs.
[[nodiscard]] http::TransportSettings transport_settings(const Settings& settings);

// A provider over its own libcurl transport (`transport_settings`); a transport that cannot be
// built gives `Transient` with its text.
[[nodiscard]] std::expected<std::shared_ptr<Provider>, ProviderError> make_provider(
    GraphAccount account, std::shared_ptr<TokenProvider> tokens, std::shared_ptr<WallClock> clock,
    Settings settings = {});

}  // namespace velmorant::graph
