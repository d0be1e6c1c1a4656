// The Gmail and Microsoft Graph providers as the registry builds them. The registry lives in the
// sync library, below the provider libraries; this library, above all three, gives it their
// factories, so that an account's stored provider word builds its real provider with the
// engine's token port and clock.
#pragma once

#include "velmorant/gmail/gmail.hpp"
#include "velmorant/graph/graph_provider.hpp"
#include "velmorant/sync/registry.hpp"

namespace velmorant::providers {

struct NetworkSettings {
  gmail::Settings gmail;
  graph::Settings graph;
};

// The factory of each kind: the account's provider account (its address when none was recorded)
// and granted scopes, the ports' token provider and clock. A provider that cannot be built (its
// transport) fails as `Store` with the provider error's display text.
[[nodiscard]] lib::ProviderFactory gmail_factory(gmail::Settings settings);
[[nodiscard]] lib::ProviderFactory graph_factory(graph::Settings settings);

// The providers' settings from the sign-in's: the same hosts, so that an account's bearer token
// goes only to the service the settings name. The settings' test authority is trusted by a
// provider only when its service is not at the standard address.
[[nodiscard]] NetworkSettings network_settings(const SignInSettings& settings);

// Installs both factories in the registry.
void install_network_providers(NetworkSettings settings = {});

}  // namespace velmorant::providers
