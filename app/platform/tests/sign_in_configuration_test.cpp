#include "velmorant/platform/sign_in_configuration.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_folder.hpp"

namespace velmorant::platform {
namespace {

namespace fs = std::filesystem;

// The core's defaults, as the application gets them before it configures anything.
bindings::SignInSettings coreDefaults() {
  bindings::SignInSettings s;
  s.microsoftAuthorityHost = "login.microsoftonline.com";
  s.microsoftRedirectUri = "http://localhost:{port}/oauth2redirect";
  s.graphResource = "https://graph.microsoft.com";
  s.googleAuthorizeHost = "accounts.google.com";
  s.googleTokenHost = "oauth2.googleapis.com";
  s.googleScopePrefix = "https://www.googleapis.com/";
  s.gmailApiHost = "gmail.googleapis.com";
  s.googleRedirectUri = "http://127.0.0.1:{port}/oauth2redirect";
  return s;
}

class SignInConfigurationTest : public ::testing::Test {
 protected:
  SignInConfiguration read(const Environment& environment, const std::string& text,
                           const BuiltInClientIds& builtIn = {}) {
    if (!text.empty()) {
      std::ofstream(file_) << text;
    } else {
      fs::remove(file_);
    }
    return SignInConfiguration::read(coreDefaults(), environment, file_, builtIn);
  }
  std::string at(int line) const { return file_.string() + ", line " + std::to_string(line); }

  testing::TempFolder folder_;
  fs::path file_ = folder_.path() / "sign-in.conf";
};

TEST_F(SignInConfigurationTest, TheFileStandsBesideTheUsersSettings) {
  EXPECT_EQ(SignInConfiguration::standardPath(AppIdentity::standard(), {{"XDG_CONFIG_HOME", "/x/config"}}),
            "/x/config/velmorant/sign-in.conf");
  EXPECT_EQ(SignInConfiguration::standardPath(AppIdentity::standard(), {{"HOME", "/home/u"}}),
            "/home/u/.config/velmorant/sign-in.conf");
}

// The environment before the file before the build's value before the core's default, for both
// providers' client ids; a value that cannot be used gives way to the next source.
TEST_F(SignInConfigurationTest, EachClientIdComesFromTheFirstSourceThatGivesOne) {
  struct Case {
    const char* name;
    Environment environment;
    std::string file;
    BuiltInClientIds builtIn;
    std::string google;
    std::string microsoft;
  };
  const std::string both = "[google]\nclient_id = file-g.apps.example\n[microsoft]\nclient_id = file-m\n";
  const Case cases[] = {
      {"nothing", {}, "", {}, "", ""},
      {"build only", {}, "", {"build-g", "build-m"}, "build-g", "build-m"},
      {"file over build", {}, both, {"build-g", "build-m"}, "file-g.apps.example", "file-m"},
      {"environment over file and build",
       {{"VELMORANT_GOOGLE_CLIENT_ID", "env-g"}, {"VELMORANT_MICROSOFT_CLIENT_ID", "env-m"}}, both,
       {"build-g", "build-m"}, "env-g", "env-m"},
      {"each setting on its own", {{"VELMORANT_MICROSOFT_CLIENT_ID", "env-m"}}, "[google]\nclient_id = file-g\n",
       {"build-g", "build-m"}, "file-g", "env-m"},
      {"an empty variable gives nothing", {{"VELMORANT_GOOGLE_CLIENT_ID", ""}}, both, {}, "file-g.apps.example",
       "file-m"},
      {"quoted in the file", {}, "[google]\nclient_id = \"quoted-g\"\n", {}, "quoted-g", ""},
      {"other groups are left alone", {}, "[appearance]\ntheme = dark\n[google]\nclient_id = g\n", {},
       "g", ""},
  };
  for (const auto& c : cases) {
    const auto read = this->read(c.environment, c.file, c.builtIn);
    EXPECT_EQ(read.settings.googleClientId, c.google) << c.name;
    EXPECT_EQ(read.settings.microsoftClientId, c.microsoft) << c.name;
    EXPECT_TRUE(read.problems.empty()) << c.name << ": " << (read.problems.empty() ? "" : read.problems.front());
    // The rest stays as the core had it.
    auto rest = read.settings;
    rest.googleClientId.clear();
    rest.microsoftClientId.clear();
    EXPECT_EQ(rest, coreDefaults()) << c.name;
  }
}

// The Google client secret and the Microsoft tenant come from the same sources in the same order
// as the client ids; the secret stays out of the core's settings.
TEST_F(SignInConfigurationTest, TheSecretAndTheTenantComeFromTheFirstSourceThatGivesOne) {
  struct Case {
    const char* name;
    Environment environment;
    std::string file;
    BuiltInClientIds builtIn;
    std::string secret;
    std::string tenant;
  };
  const std::string both = "[google]\nclient_secret = GOCSPX-file\n[microsoft]\ntenant = file.example\n";
  const BuiltInClientIds built{"", "", "GOCSPX-build", "build.example"};
  const Case cases[] = {
      {"nothing", {}, "", {}, "", ""},
      {"build only", {}, "", built, "GOCSPX-build", "build.example"},
      {"file over build", {}, both, built, "GOCSPX-file", "file.example"},
      {"environment over file",
       {{"VELMORANT_GOOGLE_CLIENT_SECRET", "GOCSPX-env"}, {"VELMORANT_MICROSOFT_TENANT", "organizations"}}, both, built,
       "GOCSPX-env", "organizations"},
      {"a directory id", {{"VELMORANT_MICROSOFT_TENANT", "9188040d-6c67-4c5b-b112-36a304b66dad"}}, "", {}, "",
       "9188040d-6c67-4c5b-b112-36a304b66dad"},
  };
  for (const auto& c : cases) {
    const auto read = this->read(c.environment, c.file, c.builtIn);
    EXPECT_EQ(read.googleClientSecret, c.secret) << c.name;
    EXPECT_EQ(read.settings.microsoftTenant, c.tenant) << c.name;
    EXPECT_TRUE(read.problems.empty()) << c.name << ": " << (read.problems.empty() ? "" : read.problems.front());
  }
}

// A tenant goes into the sign-in's addresses as one path segment: anything that could change the
// path is refused, naming the line, never the value; nor is a secret that cannot be used repeated.
TEST_F(SignInConfigurationTest, ATenantOrSecretThatCannotBeUsedIsNamedByItsLineOnly) {
  for (const std::string tenant : {"common/../x", "fabrikam", "a%2Fb.example", "x.example?y", "-a.example", "a..b"}) {
    const auto read = this->read({}, "[microsoft]\ntenant = " + tenant + "\n");
    EXPECT_EQ(read.settings.microsoftTenant, "") << tenant;
    ASSERT_EQ(read.problems.size(), 1u) << tenant;
    EXPECT_TRUE(read.problems[0].starts_with(at(2) + ": tenant is not used: a tenant is common, organizations, "))
        << read.problems[0];
    EXPECT_EQ(read.problems[0].find(tenant), std::string::npos) << read.problems[0];
  }
  const auto read = this->read({{"VELMORANT_GOOGLE_CLIENT_SECRET", "GOCSPX-with space"}},
                               "[google]\nclient_secret = GOCSPX-ok\n");
  EXPECT_EQ(read.googleClientSecret, "GOCSPX-ok");
  ASSERT_EQ(read.problems.size(), 1u);
  EXPECT_EQ(read.problems[0], "VELMORANT_GOOGLE_CLIENT_SECRET is not used: a client secret holds only letters, "
                              "digits and the characters - . _ ~.");
}

// The file holds the Desktop client's secret: when others can read it, the log says so.
TEST_F(SignInConfigurationTest, AFileOthersCanReadIsNoted) {
  std::ofstream(file_) << "[google]\nclient_secret = GOCSPX-file\n";
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
  auto read = SignInConfiguration::read(coreDefaults(), {}, file_, {});
  EXPECT_TRUE(read.warnings.empty());
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  read = SignInConfiguration::read(coreDefaults(), {}, file_, {});
  ASSERT_EQ(read.warnings.size(), 1u);
  EXPECT_NE(read.warnings[0].find("can be read by other users"), std::string::npos);
  EXPECT_EQ(read.warnings[0].find("GOCSPX"), std::string::npos);
  EXPECT_TRUE(read.problems.empty());
}

TEST_F(SignInConfigurationTest, AClientIdThatCannotBeUsedGivesWayToTheNextSource) {
  const auto read = this->read({{"VELMORANT_GOOGLE_CLIENT_ID", "two words"}},
                               "[google]\nclient_id = a&b\n", {"build-g", ""});
  EXPECT_EQ(read.settings.googleClientId, "build-g");
  EXPECT_EQ(read.problems,
            (std::vector<std::string>{
                "VELMORANT_GOOGLE_CLIENT_ID is not used: a client id holds only letters, digits and the characters - . _ ~.",
                at(2) + ": client_id is not used: a client id holds only letters, digits and the characters - . _ ~."}));
}

// Hosts are overridden only with https addresses without user, path, query or fragment; the core
// gets "host[:port]" (Graph: the origin).
TEST_F(SignInConfigurationTest, AddressesAreTakenOnlyOverHttps) {
  struct Case {
    const char* address;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"https://127.0.0.1:8443", "127.0.0.1:8443"},
      {"https://127.0.0.1:8443/", "127.0.0.1:8443"},
      {"https://Accounts.Example", "accounts.example"},
      {"https://[::1]:9443", "[::1]:9443"},
      {"http://127.0.0.1:8443", std::nullopt},
      {"127.0.0.1:8443", std::nullopt},
      {"https://user@127.0.0.1:8443", std::nullopt},
      {"https://127.0.0.1:8443/v1.0", std::nullopt},
      {"https://127.0.0.1:8443/?a=b", std::nullopt},
      {"https://127.0.0.1:8443#x", std::nullopt},
      {"https://", std::nullopt},
      {"ftp://127.0.0.1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(httpsHost(c.address), c.host) << c.address;

  const auto read = this->read({{"VELMORANT_MICROSOFT_GRAPH_ADDRESS", "https://127.0.0.1:9443"},
                                {"VELMORANT_GOOGLE_TOKEN_ADDRESS", "http://127.0.0.1:9000"}},
                               "[google]\n"
                               "authorize_address = https://127.0.0.1:9001\n"
                               "token_address = https://127.0.0.1:9002\n"
                               "api_address = http://127.0.0.1:9003\n"
                               "[microsoft]\n"
                               "login_address = https://127.0.0.1:9004\n");
  EXPECT_EQ(read.settings.googleAuthorizeHost, "127.0.0.1:9001");
  EXPECT_EQ(read.settings.googleTokenHost, "127.0.0.1:9002");  // the variable was refused, the file's value used
  EXPECT_EQ(read.settings.gmailApiHost, "gmail.googleapis.com");
  EXPECT_EQ(read.settings.microsoftAuthorityHost, "127.0.0.1:9004");
  EXPECT_EQ(read.settings.graphResource, "https://127.0.0.1:9443");
  const std::string https = " is not used: only an https address without a path is accepted, such as "
                            "https://127.0.0.1:8443.";
  EXPECT_EQ(read.problems, (std::vector<std::string>{"VELMORANT_GOOGLE_TOKEN_ADDRESS" + https,
                                                     at(4) + ": api_address" + https}));
}

// A damaged file: each damaged line is named with the file and its number, and every setting Qt's
// reader still gives is used.
TEST_F(SignInConfigurationTest, ADamagedFileIsReportedByLineAndTheRestIsUsed) {
  const auto read = this->read({},
                               "; sign-in for this computer\n"
                               "[google]\n"
                               "clientid = typo\n"
                               "client_id = 1234-g.apps.example\n"
                               "this is not a setting\n"
                               "[microsoft]\n"
                               "client_id = ms-1\n"
                               "api_address = https://a.example\n"
                               "[broken\n");
  EXPECT_EQ(read.settings.googleClientId, "1234-g.apps.example");
  EXPECT_EQ(read.settings.microsoftClientId, "ms-1");
  EXPECT_EQ(read.problems,
            (std::vector<std::string>{at(3) + ": \"clientid\" is not a setting of [google].",
                                      at(5) + ": this line is neither a [group] nor a setting (name = value).",
                                      at(8) + ": \"api_address\" is not a setting of [microsoft].",
                                      at(9) + ": the group name has no closing \"]\"."}));
}

TEST_F(SignInConfigurationTest, AFileThatCannotBeReadIsNamedAndTheRestIsUsed) {
  fs::create_directory(file_);
  const auto read = SignInConfiguration::read(coreDefaults(), {{"VELMORANT_GOOGLE_CLIENT_ID", "env-g"}}, file_, {});
  EXPECT_EQ(read.settings.googleClientId, "env-g");
  EXPECT_EQ(read.problems, std::vector<std::string>{file_.string() + " could not be read: it is not a file."});
}

TEST_F(SignInConfigurationTest, ACommaNeedsQuotes) {
  const auto read = this->read({}, "[google]\nclient_id = a,b\n");
  EXPECT_EQ(read.settings.googleClientId, "");
  EXPECT_EQ(read.problems, std::vector<std::string>{at(2) + ": client_id is not used: a value with a comma must be put "
                                                            "in double quotes."});
}

// The Gmail requests' quota is the deployment's to set only for a service that is not Google's:
// with an api_address; without one, or not a whole number from 1, it is named and left alone.
TEST_F(SignInConfigurationTest, AQuotaIsTakenOnlyForAMovedGmailService) {
  const std::string moved = "[google]\napi_address = https://127.0.0.1:9003\n";
  struct Case {
    const char* name;
    Environment environment;
    std::string file;
    std::uint32_t quota;
    std::vector<std::string> problems;
  };
  const std::string notWhole = ": quota_units_per_minute is not used: it is a whole number of quota units a minute, from 1.";
  const Case cases[] = {
      {"with the file's address", {}, moved + "quota_units_per_minute = 1000000\n", 1000000, {}},
      {"with the environment's address", {{"VELMORANT_GOOGLE_API_ADDRESS", "https://127.0.0.1:9003"}},
       "[google]\nquota_units_per_minute = 250\n", 250, {}},
      {"at Google's address", {}, "[google]\nclient_id = g-1\nquota_units_per_minute = 1000000\n", 0,
       {"LINE3: quota_units_per_minute is not used: Google's own quota paces requests to Google; it is only for a "
        "service whose addresses this file moves (api_address)."}},
      {"zero", {}, moved + "quota_units_per_minute = 0\n", 0, {"LINE3" + notWhole}},
      {"not a number", {}, moved + "quota_units_per_minute = fast\n", 0, {"LINE3" + notWhole}},
      {"too large", {}, moved + "quota_units_per_minute = 4294967296\n", 0, {"LINE3" + notWhole}},
  };
  for (const auto& c : cases) {
    const auto read = this->read(c.environment, c.file);
    EXPECT_EQ(read.settings.googleQuotaUnitsPerMinute, c.quota) << c.name;
    std::vector<std::string> problems;
    for (auto p : c.problems) problems.push_back(p.replace(0, 5, at(3)));
    EXPECT_EQ(read.problems, problems) << c.name;
  }
}

// The test authority comes only from the environment, only as a full path to a file.
TEST_F(SignInConfigurationTest, ATestAuthorityIsAFileNamedByItsFullPath) {
  const fs::path ca = folder_.path() / "ca.pem";
  std::ofstream(ca) << "-----BEGIN CERTIFICATE-----\n";
  const std::string refused = "VELMORANT_TEST_CA_FILE is not used: it must name a certificate file by its full path.";
  struct Case {
    const char* name;
    Environment environment;
    std::string file;
    std::string used;
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {"none", {}, "", "", {}},
      {"a file", {{"VELMORANT_TEST_CA_FILE", ca.string()}}, "", ca.string(), {}},
      {"a relative path", {{"VELMORANT_TEST_CA_FILE", "ca.pem"}}, "", "", {refused}},
      {"no such file", {{"VELMORANT_TEST_CA_FILE", ca.string() + ".missing"}}, "", "", {refused}},
      {"a folder", {{"VELMORANT_TEST_CA_FILE", folder_.path().string()}}, "", "", {refused}},
      {"not from the file", {}, "[google]\nca_file = " + ca.string() + "\n", "",
       {at(2) + ": \"ca_file\" is not a setting of [google]."}},
  };
  for (const auto& c : cases) {
    const auto read = this->read(c.environment, c.file);
    EXPECT_EQ(read.settings.overrideCaFile, c.used) << c.name;
    EXPECT_EQ(read.problems, c.problems) << c.name;
  }
}

// How long an unconfirmed send may wait before it is given up comes, for tests only, from the
// environment, as whole seconds.
TEST_F(SignInConfigurationTest, ATestBoundForUnconfirmedSendsIsWholeSecondsFromTheEnvironment) {
  const std::string refused =
      "VELMORANT_TEST_UNCONFIRMED_SEND_SECONDS is not used: it is a whole number of seconds from 1 to 86400.";
  struct Case {
    const char* name;
    Environment environment;
    std::uint32_t used;
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {"none", {}, 0, {}},
      {"twenty seconds", {{"VELMORANT_TEST_UNCONFIRMED_SEND_SECONDS", "20"}}, 20'000, {}},
      {"zero", {{"VELMORANT_TEST_UNCONFIRMED_SEND_SECONDS", "0"}}, 0, {refused}},
      {"not a number", {{"VELMORANT_TEST_UNCONFIRMED_SEND_SECONDS", "soon"}}, 0, {refused}},
      {"more than a day", {{"VELMORANT_TEST_UNCONFIRMED_SEND_SECONDS", "86401"}}, 0, {refused}},
  };
  for (const auto& c : cases) {
    const auto read = this->read(c.environment, "");
    EXPECT_EQ(read.settings.testUnconfirmedSendBoundMs, c.used) << c.name;
    EXPECT_EQ(read.problems, c.problems) << c.name;
  }
}

TEST(SignInSetUp, AddressesAreOverriddenPerProvider) {
  auto s = bindings::defaultSignInSettings();
  EXPECT_FALSE(addressesOverridden(s, bindings::ProviderKind::gmail));
  EXPECT_FALSE(addressesOverridden(s, bindings::ProviderKind::graph));
  s.gmailApiHost = "127.0.0.1:8443";
  EXPECT_TRUE(addressesOverridden(s, bindings::ProviderKind::gmail));
  EXPECT_FALSE(addressesOverridden(s, bindings::ProviderKind::graph));
  s = bindings::defaultSignInSettings();
  s.graphResource = "https://127.0.0.1:8444";
  EXPECT_FALSE(addressesOverridden(s, bindings::ProviderKind::gmail));
  EXPECT_TRUE(addressesOverridden(s, bindings::ProviderKind::graph));
  EXPECT_FALSE(addressesOverridden(s, bindings::ProviderKind::fake));
}

// The [models] group offers downloads: a whole entry is taken (the digest in lower case), a partial
// or unusable one is named by file and line and left out, the other entry still counts.
TEST_F(SignInConfigurationTest, ModelDownloadsComeFromTheModelsGroupWholeOrNotAtAll) {
  const std::string digest(64, 'A');
  const auto whole = read({}, "[models]\nlanguage_file = small-Q4_K_M.gguf\n"
                              "language_address = https://models.example/small-Q4_K_M.gguf\n"
                              "language_size = 2497281120\nlanguage_sha256 = " + digest + "\n");
  EXPECT_TRUE(whole.problems.empty()) << whole.problems.front();
  ASSERT_TRUE(whole.models.language.has_value());
  EXPECT_EQ(whole.models.language->fileName, "small-Q4_K_M.gguf");
  EXPECT_EQ(whole.models.language->url, "https://models.example/small-Q4_K_M.gguf");
  EXPECT_EQ(whole.models.language->size, 2497281120ULL);
  EXPECT_EQ(whole.models.language->sha256, std::string(64, 'a'));
  EXPECT_FALSE(whole.models.embedding.has_value());
  EXPECT_FALSE(read({}, "[google]\nclient_id = abc\n").models.language.has_value());

  struct Case {
    const char* name;
    std::string embedding;  // the embedding lines after "[models]" on line 1
    std::string problem;
  };
  const std::string address = "embedding_address = https://models.example/e.gguf\n";
  const std::string rest = "embedding_size = 300000000\nembedding_sha256 = " + std::string(64, 'b') + "\n";
  const Case cases[] = {
      {"a part missing", "embedding_file = e.gguf\n" + address + "embedding_size = 3\n", "it needs embedding_sha256 too"},
      {"plain http", "embedding_file = e.gguf\nembedding_address = http://models.example/e.gguf\n" + rest,
       "only an https address is accepted"},
      {"a folder in the name", "embedding_file = ../e.gguf\n" + address + rest, "the file is named without a folder"},
      {"a size in words", "embedding_file = e.gguf\n" + address + "embedding_size = big\nembedding_sha256 = " +
                              std::string(64, 'b') + "\n", "the size is a whole number of bytes"},
      {"a short digest", "embedding_file = e.gguf\n" + address + "embedding_size = 3\nembedding_sha256 = abc\n",
       "the SHA-256 digest is 64 hexadecimal characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = read({}, "[models]\n" + c.embedding + "language_file = l.gguf\n"
                                 "language_address = https://models.example/l.gguf\nlanguage_size = 5\n"
                                 "language_sha256 = " + std::string(64, 'c') + "\n");
    EXPECT_FALSE(config.models.embedding.has_value());
    EXPECT_TRUE(config.models.language.has_value());
    ASSERT_EQ(config.problems.size(), 1u);
    EXPECT_EQ(config.problems[0], at(2) + ": the embedding model download is not used: " + c.problem + ".");
  }
  const auto unknown = read({}, "[models]\nlanguage_url = https://x.example/a.gguf\n");
  ASSERT_EQ(unknown.problems.size(), 1u);
  EXPECT_EQ(unknown.problems[0], at(2) + ": \"language_url\" is not a setting of [models].");
}

TEST(SignInSetUp, AProviderIsSetUpWithAClientId) {
  bindings::SignInSettings s;
  EXPECT_FALSE(signInIsSetUp(s, bindings::ProviderKind::gmail));
  EXPECT_FALSE(signInIsSetUp(s, bindings::ProviderKind::graph));
  s.googleClientId = "g";
  EXPECT_TRUE(signInIsSetUp(s, bindings::ProviderKind::gmail));
  EXPECT_FALSE(signInIsSetUp(s, bindings::ProviderKind::graph));
}

}  // namespace
}  // namespace velmorant::platform
