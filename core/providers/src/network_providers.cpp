#include "velmorant/providers/network_providers.hpp"

#include "velmorant/core/provider_error.hpp"

namespace velmorant::providers {
namespace {

template <class Made>
Result<std::shared_ptr<Provider>> as_result(Made made) {
  if (!made) return std::unexpected(engine::error_text(EngineError::provider(std::move(made.error()))));
  return std::move(*made);
}

std::string provider_account(const AccountRecord& account) { return account.provider_account.value_or(account.email); }

}  // namespace

lib::ProviderFactory gmail_factory(gmail::Settings settings) {
  return [settings = std::move(settings)](const AccountRecord& account,
                                          const EnginePorts& ports) -> Result<std::shared_ptr<Provider>> {
    return as_result(gmail::make_provider(ports.token_provider,
                                          gmail::Account{provider_account(account), account.granted_scopes, account.id,
                                                         account.email, account.display_name},
                                          ports.clock, settings));
  };
}

lib::ProviderFactory graph_factory(graph::Settings settings) {
  return [settings = std::move(settings)](const AccountRecord& account,
                                          const EnginePorts& ports) -> Result<std::shared_ptr<Provider>> {
    return as_result(graph::make_provider(
        graph::GraphAccount{account.id, provider_account(account), account.granted_scopes}, ports.token_provider,
        ports.clock, settings));
  };
}

NetworkSettings network_settings(const SignInSettings& settings) {
  NetworkSettings network;
  network.gmail.api_root = "https://" + settings.gmail_api_host;
  network.gmail.scope = settings.google_scope_prefix + "auth/gmail.modify";
  network.graph.service_root = settings.graph_resource + "/v1.0";
  network.graph.resource = settings.graph_resource;
  network.graph.authority = "https://" + settings.microsoft_authority_host;
  network.graph.client_id = settings.microsoft_client_id;
  network.graph.redirect_uri = settings.microsoft_redirect_uri;
  network.gmail.spool_folder = settings.spool_folder;
  network.graph.spool_folder = settings.spool_folder;
  const SignInSettings standard;
  // Google's quota paces requests to Google; a service elsewhere may set its own.
  if (settings.gmail_api_host != standard.gmail_api_host)
    network.gmail.quota_units_per_minute = settings.google_quota_units_per_minute;
  if (!settings.override_ca_file.empty()) {
    if (settings.gmail_api_host != standard.gmail_api_host) network.gmail.transport.ca_file = settings.override_ca_file;
    if (settings.graph_resource != standard.graph_resource) network.graph.ca_file = settings.override_ca_file;
  }
  // A Graph service on this computer (a test service) takes its upload sessions on its own
  // address and on the other name of the loopback interface, as Graph places them on another of
  // its hosts; no other host gets a byte. A service elsewhere keeps Microsoft's upload hosts.
  constexpr std::string_view kLoopback = "https://127.0.0.1:";
  if (settings.graph_resource.starts_with(kLoopback)) {
    const std::string port = settings.graph_resource.substr(kLoopback.size());
    if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos) {
      network.graph.upload_hosts = {"127.0.0.1:" + port, "localhost:" + port};
    }
  }
  return network;
}

void install_network_providers(NetworkSettings settings) {
  lib::set_provider_factory(ProviderKind::gmail, gmail_factory(std::move(settings.gmail)));
  lib::set_provider_factory(ProviderKind::graph, graph_factory(std::move(settings.graph)));
}

}  // namespace velmorant::providers
