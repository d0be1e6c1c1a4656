#include "velmorant/platform/desktop_platform.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/fake_journal.hpp"
#include "support/fakes.hpp"
#include "support/qt_app.hpp"
#include "support/temp_folder.hpp"
#include "velmorant/signin/loopback_web_session.hpp"

namespace velmorant::platform {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& path) {
  struct stat info{};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Sign-in services that reach nothing: no browser, an in-memory token store.
DesktopPlatform::SignInServices testServices() {
  DesktopPlatform::SignInServices services;
  services.session = std::make_shared<signin::LoopbackWebSession>([](const std::string&) { return false; });
  services.http = [] { return std::make_shared<signin::CurlOAuthHttp>(); };
  services.store = [] { return std::make_shared<signin::fakes::MemoryStore>(); };
  return services;
}

TEST(DesktopPlatform, TheDataFolderFollowsTheDataHomeAndIsPrivate) {
  testing::TempFolder home;
  struct Case {
    Environment env;
    AppIdentity identity;
    fs::path expected;
  };
  const Case cases[] = {
      {{{"XDG_DATA_HOME", (home.path() / "data").string()}, {"HOME", "/nonexistent"}}, AppIdentity::standard(),
       home.path() / "data" / "velmorant"},
      {{{"HOME", home.path().string()}}, AppIdentity::standard(), home.path() / ".local" / "share" / "velmorant"},
      {{{"XDG_DATA_HOME", "relative"}, {"HOME", home.path().string()}}, AppIdentity::performance(),
       home.path() / ".local" / "share" / "velmorant-demo"},
  };
  for (const auto& c : cases) {
    const auto folder = DesktopPlatform::dataDirectory(c.identity, c.env);
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, c.expected);
    EXPECT_EQ(modeOf(*folder), 0700u) << c.expected;
  }

  // A folder that is already there keeps what it holds and becomes the user's alone.
  const fs::path existing = home.path() / "data" / "velmorant";
  std::ofstream(existing / "kept") << "mail";
  fs::permissions(existing, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  const auto again = DesktopPlatform::dataDirectory(AppIdentity::standard(), {{"XDG_DATA_HOME", (home.path() / "data").string()}});
  ASSERT_TRUE(again);
  EXPECT_TRUE(fs::exists(existing / "kept"));
  EXPECT_EQ(modeOf(existing), 0700u);

  std::ofstream(home.path() / "file") << "x";
  const auto blocked = DesktopPlatform::dataDirectory(AppIdentity::standard(), {{"XDG_DATA_HOME", (home.path() / "file").string()}});
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("cannot create"), std::string::npos) << blocked.error();
  EXPECT_FALSE(DesktopPlatform::dataDirectory(AppIdentity::standard(), {}));
}

// The services spool a draft's files in the program's cache folder, the user's alone; before,
// they went to the system's temporary folder, shared by every user.
TEST(DesktopPlatform, DraftsFilesSpoolInThePrivateCacheFolder) {
  testing::TempFolder home;
  struct Case {
    Environment env;
    AppIdentity identity;
    fs::path expected;
  };
  const Case cases[] = {
      {{{"XDG_CACHE_HOME", (home.path() / "cache").string()}, {"HOME", "/nonexistent"}}, AppIdentity::standard(),
       home.path() / "cache" / "velmorant"},
      {{{"HOME", home.path().string()}}, AppIdentity::standard(), home.path() / ".cache" / "velmorant"},
      {{{"XDG_CACHE_HOME", "relative"}, {"HOME", home.path().string()}}, AppIdentity::performance(),
       home.path() / ".cache" / "velmorant-demo"},
  };
  for (const auto& c : cases) {
    const auto folder = DesktopPlatform::cacheDirectory(c.identity, c.env);
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, c.expected);
    EXPECT_EQ(modeOf(*folder), 0700u) << c.expected;
  }
  EXPECT_FALSE(DesktopPlatform::cacheDirectory(AppIdentity::standard(), {}));

  // A folder that was there before becomes the user's alone; the launch hands it to the services.
  const fs::path cache = home.path() / "cache" / "velmorant";
  fs::permissions(cache, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  DesktopPlatform::LaunchOptions options;
  options.environment = {{"XDG_DATA_HOME", home.path().string()}, {"XDG_CACHE_HOME", (home.path() / "cache").string()}};
  options.signIn = false;
  const auto launched = DesktopPlatform::launch(options);
  ASSERT_TRUE(launched.core) << launched.failure;
  EXPECT_EQ(launched.signIn.settings.spoolFolder, cache.string());
  EXPECT_EQ(modeOf(cache), 0700u);
  ASSERT_TRUE(bindings::configureSignIn(bindings::defaultSignInSettings()).has_value());
}

TEST(DesktopPlatform, TheModelsFolderCarriesACacheTagEachTimeItIsAskedFor) {
  testing::TempFolder data;
  const auto models = DesktopPlatform::modelsDirectory(data.path());
  ASSERT_TRUE(models) << models.error();
  EXPECT_EQ(*models, data.path() / "models");
  const auto tagText = [&] {
    std::ifstream in(*models / "CACHEDIR.TAG");
    std::string first;
    std::getline(in, first);
    return first;
  };
  EXPECT_EQ(tagText(), "Signature: 8a477f597d28d172789f06886806bc55");
  fs::remove(*models / "CACHEDIR.TAG");
  std::ofstream(*models / "model.gguf") << "weights";
  ASSERT_TRUE(DesktopPlatform::modelsDirectory(data.path()));
  EXPECT_EQ(tagText(), "Signature: 8a477f597d28d172789f06886806bc55");
  EXPECT_TRUE(fs::exists(*models / "model.gguf"));

  std::ofstream(data.path() / "blocked") << "x";
  EXPECT_FALSE(DesktopPlatform::modelsDirectory(data.path() / "blocked"));
}

TEST(DesktopPlatform, WithoutSignInOrInLaunchPerformanceModeTheCoreHasNoTokenPort) {
  struct Case {
    const char* name;
    bool signIn;
    bool perfMode;
    bool tokenProvider;
  };
  const Case cases[] = {
      {"sign-in off", false, false, false},
      {"launch-performance mode", true, true, false},
      {"both", false, true, false},
      {"sign-in on", true, false, true},
  };
  for (const auto& c : cases) {
    testing::TempFolder home;
    int servicesMade = 0;
    DesktopPlatform::LaunchOptions options;
    options.environment = {{"XDG_DATA_HOME", home.path().string()}};
    options.signIn = c.signIn;
    options.perfMode = c.perfMode;
    options.services = [&] {
      ++servicesMade;
      return testServices();
    };
    const auto launched = DesktopPlatform::launch(options);
    ASSERT_TRUE(launched.core) << c.name << ": " << launched.failure;
    const auto status = launched.core->platformStatus();
    EXPECT_EQ(status.tokenProvider, c.tokenProvider) << c.name;
    EXPECT_TRUE(status.customClock) << c.name;
    EXPECT_FALSE(status.secureStore) << c.name;
    EXPECT_FALSE(status.pushRegistrar) << c.name;
    EXPECT_EQ(launched.coordinator != nullptr, c.tokenProvider) << c.name;
    EXPECT_EQ(servicesMade, c.tokenProvider ? 1 : 0) << c.name << ": no sign-in piece is made";
    EXPECT_EQ(launched.dataDirectory, home.path() / "velmorant");
    const auto accounts = launched.core->accounts();
    EXPECT_TRUE(accounts && accounts->empty()) << c.name;
  }
}

// The launch reads the sign-in configuration before anything signs in, gives it to the core,
// and logs what it could not use with the file and the line.
TEST(DesktopPlatform, TheLaunchConfiguresSignInAndLogsWhatItCouldNotUse) {
  testing::FakeJournal journal;
  testing::TempFolder home;
  const fs::path file = home.path() / "config" / "velmorant" / "sign-in.conf";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "[google]\nclient_id = 1234-g.apps.example\nnot a setting\n";
  DesktopPlatform::LaunchOptions options;
  options.environment = {{"XDG_DATA_HOME", home.path().string()},
                         {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                         {"VELMORANT_MICROSOFT_CLIENT_ID", "ms-env"}};
  options.signIn = false;
  options.builtInClientIds = {"built-g", "built-m"};
  const auto launched = DesktopPlatform::launch(options);
  ASSERT_TRUE(launched.core) << launched.failure;
  EXPECT_EQ(launched.signIn.settings.googleClientId, "1234-g.apps.example");
  EXPECT_EQ(launched.signIn.settings.microsoftClientId, "ms-env");
  const std::string problem =
      file.string() + ", line 3: this line is neither a [group] nor a setting (name = value).";
  EXPECT_EQ(launched.signIn.problems, std::vector<std::string>{problem});

  const auto gmail = bindings::signInConfig(bindings::ProviderKind::gmail);
  ASSERT_TRUE(gmail.has_value());
  EXPECT_EQ(std::get<bindings::SignInConfig::OAuthPkce>(gmail->value).clientId, "1234-g.apps.example");
  const auto graph = bindings::signInConfig(bindings::ProviderKind::graph);
  ASSERT_TRUE(graph.has_value());
  EXPECT_EQ(std::get<bindings::SignInConfig::MicrosoftIdentity>(graph->value).clientId, "ms-env");

  bool logged = false;
  while (!logged) {
    const auto fields = journal.receive();
    ASSERT_TRUE(fields) << "no log line names the damaged line";
    const auto category = fields->find("VELMORANT_CATEGORY");
    logged = category != fields->end() && category->second == "sign-in" &&
             fields->find("MESSAGE")->second == "sign-in configuration: " + problem;
  }
  ASSERT_TRUE(bindings::configureSignIn(bindings::defaultSignInSettings()).has_value());
}

TEST(DesktopPlatform, SignInPiecesFollowTheCoresConfigurations) {
  const auto services = testServices();
  EXPECT_FALSE(DesktopPlatform::microsoftClient(false, services));
  EXPECT_TRUE(DesktopPlatform::oauthProviders(false, services).clients.empty());

  const auto microsoft = DesktopPlatform::microsoftClient(true, services);
  EXPECT_TRUE(microsoft) << "graph is configured for the Microsoft identity platform";
  const auto oauth = DesktopPlatform::oauthProviders(true, services);
  ASSERT_EQ(oauth.clients.size(), 1u);
  EXPECT_EQ(oauth.clients[0]->provider(), signin::ProviderKind::gmail);
  EXPECT_EQ(oauth.tokenProviders.size(), 1u);
  EXPECT_TRUE(oauth.tokenProviders.contains(signin::ProviderKind::gmail));
}

TEST(DesktopPlatform, TheMicrosoftTokenProviderServesGraphOverAnOAuthOne) {
  const auto services = testServices();
  const auto microsoft = DesktopPlatform::microsoftClient(true, services);
  ASSERT_TRUE(microsoft);
  auto oauth = DesktopPlatform::oauthProviders(true, services).tokenProviders;
  oauth[signin::ProviderKind::graph] = oauth.at(signin::ProviderKind::gmail);
  const auto both = DesktopPlatform::tokenRoutes(microsoft, oauth, nullptr);
  EXPECT_TRUE(dynamic_cast<signin::MicrosoftTokenProvider*>(both.at(signin::ProviderKind::graph).get()));
  EXPECT_TRUE(dynamic_cast<signin::OAuthTokenProvider*>(both.at(signin::ProviderKind::gmail).get()));
  const auto oauthOnly = DesktopPlatform::tokenRoutes(nullptr, oauth, nullptr);
  EXPECT_TRUE(dynamic_cast<signin::OAuthTokenProvider*>(oauthOnly.at(signin::ProviderKind::graph).get()));
  EXPECT_TRUE(DesktopPlatform::tokenRoutes(nullptr, {}, nullptr).empty());
}

// A token provider that answers what it is told to.
class ScriptedTokens final : public bindings::TokenProvider {
 public:
  std::expected<bindings::AccessToken, bindings::Failure<bindings::AuthError>> answer;
  bindings::TokenRequest seen;
  std::expected<bindings::AccessToken, bindings::Failure<bindings::AuthError>> accessToken(bindings::TokenRequest request,
                                                                                           std::stop_token) override {
    seen = request;
    return answer;
  }
};

// The core's token port is the sign-in's routing provider: a request reaches the provider of its
// kind whole, and its answer comes back whole.
TEST(CoreTokenPort, RequestsAndAnswersCrossWhole) {
  using bindings::AuthError;
  struct Case {
    const char* name;
    std::expected<bindings::AccessToken, bindings::Failure<AuthError>> answer;
    std::expected<bindings::AccessToken, AuthError> expected;
  };
  const Case cases[] = {
      {"token", bindings::AccessToken{"t", 99}, bindings::AccessToken{"t", 99}},
      {"interaction", std::unexpected(signin::authFailure(AuthError::InteractionRequired{})),
       std::unexpected(AuthError{AuthError::InteractionRequired{}})},
      {"not signed in", std::unexpected(signin::authFailure(AuthError::NotSignedIn{})),
       std::unexpected(AuthError{AuthError::NotSignedIn{}})},
      {"consent", std::unexpected(signin::authFailure(AuthError::ConsentRequired{"https://consent"})),
       std::unexpected(AuthError{AuthError::ConsentRequired{"https://consent"}})},
      {"access missing", std::unexpected(signin::authFailure(AuthError::AccessMissing{})),
       std::unexpected(AuthError{AuthError::AccessMissing{}})},
      {"failed", std::unexpected(signin::authFailed("boom")), std::unexpected(AuthError{AuthError::Failed{"boom"}})},
      {"refused", std::unexpected(signin::authFailure(AuthError::Refused{"Correct the secret."})),
       std::unexpected(AuthError{AuthError::Refused{"Correct the secret."}})},
  };
  for (const auto& c : cases) {
    auto tokens = std::make_shared<ScriptedTokens>();
    tokens->answer = c.answer;
    const auto routes = DesktopPlatform::tokenRoutes(nullptr, {{bindings::ProviderKind::graph, tokens}}, nullptr);
    const std::shared_ptr<bindings::TokenProvider> port = std::make_shared<signin::RoutingTokenProvider>(routes);
    bindings::TokenRequest request{bindings::ProviderKind::graph, 7, "home.tenant", {"Mail.Read"}, "claims", true};
    const auto got = port->accessToken(request, {});
    EXPECT_EQ(tokens->seen.provider, bindings::ProviderKind::graph) << c.name;
    EXPECT_EQ(tokens->seen.account, 7) << c.name;
    EXPECT_EQ(tokens->seen.providerAccount, "home.tenant") << c.name;
    EXPECT_EQ(tokens->seen.scopes, std::vector<std::string>{"Mail.Read"}) << c.name;
    EXPECT_EQ(tokens->seen.claims, "claims") << c.name;
    EXPECT_TRUE(tokens->seen.forceRefresh) << c.name;
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(*got, *c.expected) << c.name;
    } else {
      EXPECT_EQ(std::get<AuthError>(got.error()), c.expected.error()) << c.name;
    }
    // A kind without a provider is not signed in.
    request.provider = bindings::ProviderKind::gmail;
    const auto other = port->accessToken(request, {});
    ASSERT_FALSE(other.has_value()) << c.name;
    EXPECT_EQ(std::get<AuthError>(other.error()), AuthError{AuthError::NotSignedIn{}}) << c.name;
  }
}

TEST(CoreAccounts, TheCoordinatorsCallsReachTheCore) {
  using bindings::CoreError;
  testing::TempFolder data;
  const bindings::Core core(bindings::CoreConfig{data.path().string()}, nullptr, nullptr, nullptr, nullptr, nullptr);
  bindings::CoreAccounts accounts(core);
  const auto listed = accounts.accounts();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  EXPECT_TRUE(accounts.nextAccountColour());
  const auto missing = accounts.signOut(4242);
  ASSERT_FALSE(missing);
  ASSERT_TRUE(std::holds_alternative<CoreError>(missing.error()));
  EXPECT_TRUE(std::holds_alternative<CoreError::NotFound>(std::get<CoreError>(missing.error()).value));
  const auto refused = accounts.addAccount(bindings::ProviderKind::gmail,
                                           bindings::SignedInAccount{"me@example.org", "me@example.org", {}, {}},
                                           bindings::AccountColour::blue);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(std::holds_alternative<CoreError>(refused.error()));
  const auto* invalid = std::get_if<CoreError::InvalidArgument>(&std::get<CoreError>(refused.error()).value);
  ASSERT_NE(invalid, nullptr);
  EXPECT_NE(invalid->message.find("wasn't granted"), std::string::npos) << invalid->message;
  const auto claims = accounts.signInClaims(4242);
  ASSERT_TRUE(claims);
  EXPECT_FALSE(claims->has_value());
}

// The desktop's sync lifecycle over the real core: it starts sync once, and a refresh reaches the
// core (no bus here: the machine's wake is not observed).
TEST(DesktopPlatform, TheSyncLifecycleDrivesTheRealCore) {
  testing::app();
  testing::TempFolder data;
  const bindings::Core core(bindings::CoreConfig{data.path().string()}, nullptr, nullptr, nullptr, nullptr, nullptr);
  auto lifecycle = DesktopPlatform::syncLifecycle(core, QDBusConnection(QStringLiteral("none")));
  ASSERT_NE(lifecycle, nullptr);
  int changes = 0;
  lifecycle->onChange = [&] { ++changes; };
  lifecycle->start();
  EXPECT_EQ(lifecycle->startFailure(), std::nullopt);
  lifecycle->refresh();
  lifecycle->start();  // once only
  EXPECT_EQ(lifecycle->startFailure(), std::nullopt);
  EXPECT_EQ(changes, 0);
  const auto status = core.syncStatus();
  ASSERT_TRUE(status.has_value());
}

}  // namespace
}  // namespace velmorant::platform
