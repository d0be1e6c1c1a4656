// The registry builds the real Gmail and Graph providers once their factories are installed: each
// kind's provider reaches its service (a server on 127.0.0.1) with a token from the engine's port.
#include <gtest/gtest.h>

#include <mutex>

#include "velmorant/providers/network_providers.hpp"
#include "velmorant/sync/registry.hpp"
#include "velmorant/testing/https_server.hpp"
#include "velmorant/testing/run_task.hpp"

namespace velmorant::providers {
namespace {

using velmorant::testing::run;

class RecordingTokens final : public TokenProvider {
 public:
  Awaitable<std::expected<AccessToken, AuthError>> access_token(TokenRequest request) override {
    std::lock_guard hold(lock_);
    seen_.push_back(request);
    co_return AccessToken{"engine-token", 0};
  }
  std::vector<TokenRequest> seen() {
    std::lock_guard hold(lock_);
    return seen_;
  }

 private:
  std::mutex lock_;
  std::vector<TokenRequest> seen_;
};

class FixedClock final : public WallClock {
 public:
  std::int64_t now_ms() const override { return 1'780'000'000'000; }
};

AccountRecord account_of(std::string provider, std::int64_t id) {
  AccountRecord a;
  a.id = id;
  a.provider = std::move(provider);
  a.email = "me@example.org";
  return a;
}

TEST(NetworkProviders, EachKindMakesItsProviderWithTheEnginesTokenPort) {
  velmorant::testing::HttpsServer server;
  server.routes().Get("/gmail/v1/users/me/profile", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"emailAddress":"me@example.org","messagesTotal":7,"historyId":"1"})", "application/json");
  });
  server.routes().Post(R"(/v1\.0/\$batch)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"responses":[{"id":"0","status":200,"body":{"totalItemCount":5}}]})", "application/json");
  });
  server.start();

  EnginePorts ports;
  ports.clock = std::make_shared<FixedClock>();
  auto tokens = std::make_shared<RecordingTokens>();
  ports.token_provider = tokens;

  // Nothing installed: the network kinds are not configured in this program.
  for (const char* kind : {"gmail", "graph"}) {
    const auto made = lib::make_provider(account_of(kind, 1), ports);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), CoreError::not_configured(std::string("mail provider ") + kind));
  }

  NetworkSettings settings;
  settings.gmail.api_root = server.base_url();
  settings.gmail.transport.ca_file = server.ca_file();
  settings.graph.service_root = server.base_url() + "/v1.0";
  settings.graph.ca_file = server.ca_file();
  install_network_providers(settings);

  auto gmail = lib::make_provider(account_of("gmail", 3), ports);
  ASSERT_TRUE(gmail.has_value()) << gmail.error().message;
  // The fixed capabilities are the kind's defaults, and one scope whatever the argument.
  EXPECT_EQ((*gmail)->capabilities(), lib::default_capabilities(ProviderKind::gmail));
  const std::vector<std::string> modify{"https://www.googleapis.com/auth/gmail.modify"};
  EXPECT_EQ((*gmail)->scopes(false), modify);
  EXPECT_EQ((*gmail)->scopes(true), modify);
  auto gmail_total = run((*gmail)->size({}, 2));
  ASSERT_TRUE(gmail_total.has_value()) << gmail_total.error().display_text();
  EXPECT_EQ(*gmail_total, std::optional<std::uint64_t>(7));

  auto graph = lib::make_provider(account_of("graph", 4), ports);
  ASSERT_TRUE(graph.has_value()) << graph.error().message;
  EXPECT_EQ((*graph)->scopes(false), std::vector<std::string>{"https://graph.microsoft.com/Mail.ReadWrite"});
  EXPECT_EQ((*graph)->capabilities(), lib::default_capabilities(ProviderKind::graph));
  auto graph_total = run((*graph)->size({"inbox"}, 2));
  ASSERT_TRUE(graph_total.has_value()) << graph_total.error().display_text();
  EXPECT_EQ(*graph_total, std::optional<std::uint64_t>(5));

  // Each call carried the port's token; the port was asked for the right kind and account.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  for (const auto& r : requests) EXPECT_EQ(r.header("Authorization"), "Bearer engine-token") << r.path;
  const auto seen = tokens->seen();
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[0].provider, ProviderKind::gmail);
  EXPECT_EQ(seen[0].account, 3);
  EXPECT_EQ(seen[0].provider_account, "me@example.org");
  EXPECT_EQ(seen[1].provider, ProviderKind::graph);
  EXPECT_EQ(seen[1].account, 4);

  // The token port is still required, and unknown kinds stay unknown.
  EXPECT_EQ(lib::make_provider(account_of("gmail", 3), EnginePorts{}).error(), CoreError::not_configured("token_provider"));
  EXPECT_EQ(lib::make_provider(account_of("outlook", 5), ports).error(), CoreError::not_configured("mail provider outlook"));

  // Removed again: not configured.
  lib::set_provider_factory(ProviderKind::gmail, nullptr);
  lib::set_provider_factory(ProviderKind::graph, nullptr);
  EXPECT_EQ(lib::make_provider(account_of("graph", 4), ports).error(), CoreError::not_configured("mail provider graph"));
}

}  // namespace
}  // namespace velmorant::providers

namespace velmorant::providers {
namespace {

// The providers take the sign-in's hosts; the test authority only where a service was moved.
TEST(NetworkProviders, SettingsFollowTheSignInAndTrustATestAuthorityOnlyWhereMoved) {
  SignInSettings standard;
  standard.override_ca_file = "/run/test/ca.pem";
  const auto kept = network_settings(standard);
  EXPECT_EQ(kept.gmail.api_root, "https://gmail.googleapis.com");
  EXPECT_EQ(kept.graph.service_root, "https://graph.microsoft.com/v1.0");
  EXPECT_EQ(kept.gmail.transport.ca_file, "");
  EXPECT_EQ(kept.graph.ca_file.value_or(""), "");

  SignInSettings gmail_moved = standard;
  gmail_moved.gmail_api_host = "127.0.0.1:8443";
  const auto gmail = network_settings(gmail_moved);
  EXPECT_EQ(gmail.gmail.api_root, "https://127.0.0.1:8443");
  EXPECT_EQ(gmail.gmail.transport.ca_file, "/run/test/ca.pem");
  EXPECT_EQ(gmail.graph.ca_file.value_or(""), "");

  SignInSettings graph_moved = standard;
  graph_moved.graph_resource = "https://127.0.0.1:8444";
  const auto graph = network_settings(graph_moved);
  EXPECT_EQ(graph.graph.service_root, "https://127.0.0.1:8444/v1.0");
  EXPECT_EQ(graph.graph.ca_file.value_or(""), "/run/test/ca.pem");
  EXPECT_EQ(graph.gmail.transport.ca_file, "");

  graph_moved.override_ca_file.clear();
  EXPECT_EQ(network_settings(graph_moved).graph.ca_file.value_or(""), "");
}

// Both services keep a draft's files in the folder the settings name (none: the system's
// temporary folder); before, the settings' folder reached neither.
TEST(NetworkProviders, BothServicesSpoolInTheSettingsFolder) {
  SignInSettings settings;
  const auto unset = network_settings(settings);
  EXPECT_EQ(unset.gmail.spool_folder, "");
  EXPECT_EQ(unset.graph.spool_folder, "");
  settings.spool_folder = "/home/a/.cache/velmorant";
  const auto set = network_settings(settings);
  EXPECT_EQ(set.gmail.spool_folder, "/home/a/.cache/velmorant");
  EXPECT_EQ(set.graph.spool_folder, "/home/a/.cache/velmorant");
}

// Upload sessions: Microsoft's hosts for the real service; a Graph service on this computer takes
// them on its own address and on the loopback's other name, and a service elsewhere on no host
// of its own.
TEST(NetworkProviders, UploadSessionHostsAreMicrosoftsOrTheLoopbackServicesOwn) {
  SignInSettings standard;
  EXPECT_EQ(network_settings(standard).graph.upload_hosts,
            (std::vector<std::string>{"outlook.office.com", "outlook.office365.com"}));
  SignInSettings loopback;
  loopback.graph_resource = "https://127.0.0.1:8444";
  EXPECT_EQ(network_settings(loopback).graph.upload_hosts,
            (std::vector<std::string>{"127.0.0.1:8444", "localhost:8444"}));
  for (const char* elsewhere : {"https://graph.example.org", "https://127.0.0.1:8444@evil.test", "https://127.0.0.1:"}) {
    SignInSettings moved;
    moved.graph_resource = elsewhere;
    EXPECT_EQ(network_settings(moved).graph.upload_hosts,
              (std::vector<std::string>{"outlook.office.com", "outlook.office365.com"}))
        << elsewhere;
  }
}

// A quota of the deployment's paces the Gmail requests only where the Gmail service was moved.
TEST(NetworkProviders, AQuotaOfTheDeploymentsIsTakenOnlyForAMovedGmailService) {
  SignInSettings settings;
  settings.google_quota_units_per_minute = 1000000;
  EXPECT_EQ(network_settings(settings).gmail.quota_units_per_minute, 0U);
  settings.gmail_api_host = "127.0.0.1:8443";
  EXPECT_EQ(network_settings(settings).gmail.quota_units_per_minute, 1000000U);
}

}  // namespace
}  // namespace velmorant::providers
