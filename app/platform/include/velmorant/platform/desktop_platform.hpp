// Where the program decides at launch which platform services exist and hands them to the core
// and to the sign-in: the data and models folders, the sign-in clients and token providers (only
// in a build with sign-in, and never in launch-performance mode), and the core with its ports:
// always the wall clock and the error log, the token port when there is a token provider, never
// a secure store or a push registrar.
#pragma once

#include <QDBusConnection>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmorant/bindings/interface.hpp"
#include "velmorant/platform/app_identity.hpp"
#include "velmorant/platform/perf_report.hpp"
#include "velmorant/platform/sign_in_configuration.hpp"
#include "velmorant/platform/sync_lifecycle.hpp"
#include "velmorant/signin/coordinator.hpp"
#include "velmorant/signin/microsoft.hpp"
#include "velmorant/signin/oauth_token_provider.hpp"

namespace velmorant::platform::DesktopPlatform {

inline constexpr const char* kModelsFolder = "models";
inline constexpr const char* kCacheDirTag = "CACHEDIR.TAG";
inline constexpr const char* kCacheDirSignature = "Signature: 8a477f597d28d172789f06886806bc55";
inline constexpr std::chrono::seconds kRevokeTimeout{10};
// The log category of the Microsoft identity client's diagnostics.
inline constexpr const char* kMicrosoftCategory = "microsoft-identity";

// $XDG_DATA_HOME (an absolute path), else $HOME/.local/share; then the identity's folder, made
// with any missing parents and kept private to the user (0700).
[[nodiscard]] std::expected<std::filesystem::path, std::string> dataDirectory(const AppIdentity& identity,
                                                                             const Environment& environment);
// $XDG_CACHE_HOME (an absolute path), else $HOME/.cache; then the identity's folder, made with any
// missing parents and kept private to the user (0700). The services spool a draft's files here.
[[nodiscard]] std::expected<std::filesystem::path, std::string> cacheDirectory(const AppIdentity& identity,
                                                                              const Environment& environment);
// "models" in the data folder, with a cache directory tag (backups leave it out), written each
// time the folder is asked for.
[[nodiscard]] std::expected<std::filesystem::path, std::string> modelsDirectory(const std::filesystem::path& data);
// The build has sign-in (the CMake option VELMORANT_SIGN_IN, on by default).
[[nodiscard]] bool hasSignIn();

// What the sign-in works with: one browser session for every client, and a new HTTP port and
// refresh-token store for each client and token provider.
struct SignInServices {
  std::shared_ptr<signin::OAuthWebSession> session;
  std::function<std::shared_ptr<signin::OAuthHttp>()> http;
  std::function<std::shared_ptr<signin::RefreshTokenStore>()> store;
  std::shared_ptr<signin::LogPort> log;
  signin::Now now = [] { return std::chrono::system_clock::now(); };

  // The loopback redirect and the desktop's browser, libcurl, the keyring, the journal.
  [[nodiscard]] static SignInServices desktop();
};

struct OAuthProviders {
  std::vector<std::shared_ptr<signin::SignInClient>> clients;
  std::map<signin::ProviderKind, std::shared_ptr<signin::TokenProvider>> tokenProviders;
};

// The Microsoft identity client for `graph`, when sign-in is on and the core configures `graph`
// for it; a client the library refuses is logged and left out.
// `configuration`: where Graph's /me is read for the mailbox's address.
[[nodiscard]] std::shared_ptr<signin::MicrosoftIdentity> microsoftClient(bool signIn, const SignInServices& services,
                                                                       const SignInConfiguration& configuration = {});
// An OAuth client and token provider for each provider the core offers with an OAuth configuration.
// `configuration`: the Google Desktop client's secret.
[[nodiscard]] OAuthProviders oauthProviders(bool signIn, const SignInServices& services,
                                            const SignInConfiguration& configuration = {});
// The token providers by kind: the OAuth ones, with the Microsoft one serving `graph` when there
// is a Microsoft client.
[[nodiscard]] std::map<signin::ProviderKind, std::shared_ptr<signin::TokenProvider>> tokenRoutes(
    const std::shared_ptr<signin::MicrosoftIdentity>& microsoft,
    const std::map<signin::ProviderKind, std::shared_ptr<signin::TokenProvider>>& oauthTokenProviders,
    const std::shared_ptr<signin::LogPort>& log);
[[nodiscard]] bindings::Core makeCore(
    const std::filesystem::path& data, const std::shared_ptr<signin::MicrosoftIdentity>& microsoft,
    const std::map<signin::ProviderKind, std::shared_ptr<signin::TokenProvider>>& oauthTokenProviders,
    const std::shared_ptr<signin::LogPort>& log = nullptr);

struct LaunchOptions {
  AppIdentity identity = AppIdentity::standard();
  Environment environment;
  bool perfMode = false;
  bool signIn = hasSignIn();
  std::function<SignInServices()> services = &SignInServices::desktop;
  BuiltInClientIds builtInClientIds = BuiltInClientIds::ofThisBuild();
};

struct Launched {
  std::optional<bindings::Core> core;  // none when the data folder could not be made
  std::string failure;                 // why there is no core
  std::filesystem::path dataDirectory;
  std::shared_ptr<signin::SignInCoordinator> coordinator;  // none without a sign-in client
  std::shared_ptr<signin::OAuthWebSession> session;        // the browser step the clients share
  SignInConfiguration signIn;  // the settings the core was given, and what could not be used
};

// Reads the sign-in configuration (environment, sign-in.conf, the build's client ids), logs each
// problem under "sign-in" and hands the settings to the core; done before any sign-in client or
// account exists.
SignInConfiguration configureSignIn(const LaunchOptions& options);

// Sync as the desktop drives it: started once by `start()`, then told of the application becoming
// active or not, the machine waking (logind on `systemBus`) and the network going up or down, with
// its log lines in the journal. A main-thread object, made once the core exists.
[[nodiscard]] std::unique_ptr<SyncLifecycle> syncLifecycle(const bindings::Core& core,
                                                           QDBusConnection systemBus = QDBusConnection::systemBus());

// The launch sequence: sign-in pieces (unless in launch-performance mode or without sign-in),
// the data folder, the core, the coordinator over the core and the clients (Microsoft first).
[[nodiscard]] Launched launch(const LaunchOptions& options);

}  // namespace velmorant::platform::DesktopPlatform
