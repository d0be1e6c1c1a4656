#include "velmorant/platform/desktop_platform.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "velmorant/platform/lifecycle_signal.hpp"
#include "velmorant/platform/log.hpp"
#include "velmorant/platform/network_path.hpp"
#include "velmorant/platform/system_error_log.hpp"
#include "velmorant/platform/system_wall_clock.hpp"
#include "velmorant/signin/desktop_browser.hpp"
#include "velmorant/signin/keychain_refresh_token_store.hpp"
#include "velmorant/signin/loopback_web_session.hpp"

namespace velmorant::platform::DesktopPlatform {
namespace {

namespace fs = std::filesystem;

std::string errnoText() { return std::strerror(errno); }

std::expected<void, std::string> makeFolder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected("cannot create " + folder.string() + ": " + error.message());
  if (!fs::is_directory(folder, error)) return std::unexpected(folder.string() + " is not a folder");
  return {};
}

std::expected<void, std::string> writeWhole(const fs::path& file, const std::string& bytes) {
  std::string temporary = file.string() + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return std::unexpected("cannot write " + file.string() + ": " + errnoText());
  std::size_t written = 0;
  bool ok = true;
  while (ok && written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) written += static_cast<std::size_t>(n);
  }
  ok = (::fchmod(fd, 0644) == 0) && ok;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(temporary.c_str(), file.c_str()) != 0) {
    const std::string message = "cannot write " + file.string() + ": " + errnoText();
    ::unlink(temporary.c_str());
    return std::unexpected(message);
  }
  return {};
}

bool startsWithSignature(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string head(std::strlen(kCacheDirSignature), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  return in && head == kCacheDirSignature;
}

// The services whose HTTP port trusts the test authority in place of the system's store, when the
// settings name one and move `kind` away from its standard addresses; otherwise as they are.
SignInServices trustingOverride(SignInServices services, const bindings::SignInSettings& settings,
                                bindings::ProviderKind kind) {
  if (settings.overrideCaFile.empty() || !addressesOverridden(settings, kind)) return services;
  services.http = [caFile = settings.overrideCaFile] {
    net::Settings trusting;
    trusting.caFile = caFile;
    return std::make_shared<signin::CurlOAuthHttp>(std::move(trusting));
  };
  return services;
}

// The identity's folder in the base folder `variable` names (an absolute path), else in `underHome`
// below $HOME; made with any missing parents and the user's alone, also when it was there before.
std::expected<fs::path, std::string> privateFolder(const AppIdentity& identity, const Environment& environment,
                                                   const std::string& variable, const fs::path& underHome) {
  fs::path base;
  if (const auto it = environment.find(variable); it != environment.end() && fs::path(it->second).is_absolute()) {
    base = it->second;
  } else if (const auto home = environment.find("HOME"); home != environment.end() && fs::path(home->second).is_absolute()) {
    base = fs::path(home->second) / underHome;
  } else {
    return std::unexpected("neither " + variable + " nor HOME names a folder");
  }
  const fs::path folder = base / identity.folderName;
  if (auto made = makeFolder(folder); !made) return std::unexpected(made.error());
  if (::chmod(folder.c_str(), 0700) != 0)
    return std::unexpected("cannot make " + folder.string() + " private: " + errnoText());
  return folder;
}

}  // namespace

// Mail lives here.
std::expected<fs::path, std::string> dataDirectory(const AppIdentity& identity, const Environment& environment) {
  return privateFolder(identity, environment, "XDG_DATA_HOME", fs::path(".local") / "share");
}

// Copies of a draft's files pass through here on their way out.
std::expected<fs::path, std::string> cacheDirectory(const AppIdentity& identity, const Environment& environment) {
  return privateFolder(identity, environment, "XDG_CACHE_HOME", ".cache");
}

std::expected<fs::path, std::string> modelsDirectory(const fs::path& data) {
  const fs::path folder = data / kModelsFolder;
  if (auto made = makeFolder(folder); !made) return std::unexpected(made.error());
  const fs::path tag = folder / kCacheDirTag;
  if (!startsWithSignature(tag)) {
    const std::string text = std::string(kCacheDirSignature) +
                             "\n# This file is a cache directory tag created by Velmorant: the model files here can be"
                             "\n# downloaded again, so backups may leave this folder out.\n";
    if (auto written = writeWhole(tag, text); !written) return std::unexpected(written.error());
  }
  return folder;
}

bool hasSignIn() { return VELMORANT_SIGN_IN != 0; }

SignInServices SignInServices::desktop() {
  SignInServices services;
  services.session = std::make_shared<signin::LoopbackWebSession>(&signin::openInDesktopBrowser);
  services.http = [] { return std::make_shared<signin::CurlOAuthHttp>(); };
  services.store = [] { return std::make_shared<signin::KeychainRefreshTokenStore>(signin::kKeychainService); };
  services.log = journalLogPort();
  return services;
}

std::shared_ptr<signin::MicrosoftIdentity> microsoftClient(bool signIn, const SignInServices& services,
                                                           const SignInConfiguration& configuration) {
  if (!signIn) return nullptr;
  auto config = signin::MicrosoftAppConfig::make(bindings::signInConfig(bindings::ProviderKind::graph));
  if (!config) return nullptr;
  // The mailbox's address comes from Graph: the login name is not always it.
  if (!configuration.settings.graphResource.empty())
    config->profileUrl = configuration.settings.graphResource + "/v1.0/me?$select=mail,userPrincipalName";
  signin::SignInPorts ports{services.session, services.http(), services.store(), services.log};
  auto client = signin::MicrosoftIdentityClient::make(std::move(*config), std::move(ports), services.now);
  if (!client) {
    log(kMicrosoftCategory, LogLevel::error, "Microsoft client unavailable: {}",
        {privateArg(client.error().message)});
    return nullptr;
  }
  return *client;
}

OAuthProviders oauthProviders(bool signIn, const SignInServices& services, const SignInConfiguration& configuration) {
  OAuthProviders out;
  if (!signIn) return out;
  for (const auto& offered : bindings::signInProviders()) {
    const auto kind = offered.kind;
    auto config = signin::OAuthConfig::make(bindings::signInConfig(kind));
    if (!config) continue;
    if (kind == bindings::ProviderKind::gmail) {
      // Google's Desktop client sends its secret in every token request.
      config->clientSecret = configuration.googleClientSecret;
      config->secretRequired = true;
    }
    signin::SignInPorts ports{services.session, services.http(), services.store(), services.log};
    out.clients.push_back(std::make_shared<signin::OAuthSignInClient>(
        kind, *config, std::move(ports), bindings::missingAccessText(offered.kind),
        std::chrono::duration_cast<std::chrono::milliseconds>(kRevokeTimeout)));
    out.tokenProviders[kind] = std::make_shared<signin::OAuthTokenProvider>(kind, std::move(*config), services.http(),
                                                                           services.store(), services.now, services.log);
  }
  return out;
}

std::map<signin::ProviderKind, std::shared_ptr<signin::TokenProvider>> tokenRoutes(
    const std::shared_ptr<signin::MicrosoftIdentity>& microsoft,
    const std::map<signin::ProviderKind, std::shared_ptr<signin::TokenProvider>>& oauthTokenProviders,
    const std::shared_ptr<signin::LogPort>& log) {
  auto routes = oauthTokenProviders;
  if (microsoft) routes[signin::ProviderKind::graph] = std::make_shared<signin::MicrosoftTokenProvider>(microsoft, log);
  return routes;
}

bindings::Core makeCore(const fs::path& data, const std::shared_ptr<signin::MicrosoftIdentity>& microsoft,
                        const std::map<signin::ProviderKind, std::shared_ptr<signin::TokenProvider>>& oauthTokenProviders,
                        const std::shared_ptr<signin::LogPort>& log) {
  auto routes = tokenRoutes(microsoft, oauthTokenProviders, log);
  std::shared_ptr<bindings::TokenProvider> tokenPort;
  if (!routes.empty()) tokenPort = std::make_shared<signin::RoutingTokenProvider>(std::move(routes));
  return bindings::Core(bindings::CoreConfig{data.string()}, std::make_shared<SystemWallClock>(), nullptr, tokenPort,
                        nullptr, std::make_shared<SystemErrorLog>());
}

std::unique_ptr<SyncLifecycle> syncLifecycle(const bindings::Core& core, QDBusConnection systemBus) {
  return std::make_unique<SyncLifecycle>(std::make_shared<CoreSyncControl>(core),
                                         desktopLifecycleSignals(std::move(systemBus)), systemNetworkPath(),
                                         journalLogPort());
}

SignInConfiguration configureSignIn(const LaunchOptions& options) {
  const auto file = SignInConfiguration::standardPath(options.identity, options.environment);
  auto configuration =
      SignInConfiguration::read(bindings::defaultSignInSettings(), options.environment, file, options.builtInClientIds);
  // The services keep the files a draft carries out of the shared temporary folder.
  if (auto cache = cacheDirectory(options.identity, options.environment)) {
    configuration.settings.spoolFolder = cache->string();
  } else {
    log("sign-in", LogLevel::error, "no cache folder for the files of drafts, the temporary folder serves: {}",
        {privateArg(cache.error())});
  }
  if (auto given = bindings::configureSignIn(configuration.settings); !given) {
    // Every value was checked on the way in; the core's own defaults stay.
    configuration.problems.push_back("The sign-in settings were refused: " + bindings::describe(given.error()));
    configuration.settings = bindings::defaultSignInSettings();
  }
  for (const auto& problem : configuration.problems)
    log("sign-in", LogLevel::error, "sign-in configuration: {}", {publicArg(problem)});
  for (const auto& warning : configuration.warnings)
    log("sign-in", LogLevel::notice, "sign-in configuration: {}", {publicArg(warning)});
  return configuration;
}

Launched launch(const LaunchOptions& options) {
  Launched launched;
  launched.signIn = configureSignIn(options);
  const bool signIn = options.signIn && !options.perfMode;
  std::optional<SignInServices> services;
  if (signIn) services = options.services();
  const auto microsoft = services ? microsoftClient(true,
                                                   trustingOverride(*services, launched.signIn.settings,
                                                                    bindings::ProviderKind::graph),
                                                   launched.signIn)
                                  : nullptr;
  const auto oauth = services ? oauthProviders(true,
                                               trustingOverride(*services, launched.signIn.settings,
                                                                bindings::ProviderKind::gmail),
                                               launched.signIn)
                              : OAuthProviders{};

  auto data = dataDirectory(options.identity, options.environment);
  if (!data) {
    launched.failure = data.error();
    return launched;
  }
  launched.dataDirectory = *data;
  launched.core = makeCore(*data, microsoft, oauth.tokenProviders, services ? services->log : nullptr);

  std::vector<std::shared_ptr<signin::SignInClient>> clients;
  if (microsoft)
    clients.push_back(std::make_shared<signin::MicrosoftSignInClient>(
        microsoft, bindings::signInConfig(bindings::ProviderKind::graph),
        bindings::adminConsentUrl(bindings::ProviderKind::graph, std::nullopt)));
  clients.insert(clients.end(), oauth.clients.begin(), oauth.clients.end());
  if (!clients.empty()) {
    launched.coordinator = std::make_shared<signin::SignInCoordinator>(*launched.core, std::move(clients), services->log);
    launched.session = services->session;
  }
  return launched;
}

}  // namespace velmorant::platform::DesktopPlatform
