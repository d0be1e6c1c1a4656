// The client ids the sign-in uses, and the providers' addresses tests point at loopback servers.
// Each value comes from the first of these that gives it: an environment variable, the user's
// file "$XDG_CONFIG_HOME/<folder>/sign-in.conf", the value the build was configured with (client
// ids, the Google client secret and the Microsoft tenant only), the core's own default. A client
// id is public. Google's Desktop client also has a client secret, which Google does not treat as
// confidential for an installed program; it is still never logged or shown, and goes only into
// the token requests of the Gmail sign-in (it never reaches the core). The Microsoft tenant is
// "common" (the default), "organizations", "consumers", a directory id or a domain name.
//
// The file is INI, read with Qt's settings reader:
//
//   [google]
//   client_id = 1234-abc.apps.googleusercontent.com
//   client_secret = GOCSPX-...
//   [microsoft]
//   client_id = 00000000-0000-0000-0000-000000000000
//   tenant = contoso.onmicrosoft.com
//
// A deployment may offer the models for download in the same file, each entry whole or not at
// all (the address is https, the size in bytes, the digest SHA-256 in hexadecimal):
//
//   [models]
//   language_file = model-Q4_K_M.gguf
//   language_address = https://models.example/model-Q4_K_M.gguf
//   language_size = 2497281120
//   language_sha256 = 0123…
//   embedding_file = …   (and embedding_address, embedding_size, embedding_sha256)
//
// Addresses (`authorize_address`, `token_address`, `api_address` under [google]; `login_address`,
// `graph_address` under [microsoft]) are taken only as https addresses without a path. A value
// that cannot be used, a damaged line or an unreadable file becomes a problem naming the file and
// the line; everything else is still used.
//
// `quota_units_per_minute` under [google] sets the quota, in units per rolling minute, the Gmail
// requests are paced by, for a service that is not Google's: it is used only together with an
// `api_address`, and otherwise reported and left alone (requests to Google keep Google's quota).
//
// For tests only, the environment variable VELMORANT_TEST_CA_FILE names a PEM file of certificate
// authorities (an absolute path to a readable file); a provider whose addresses were moved trusts
// it in place of the system's store, and a provider at its standard addresses never does. Likewise
// VELMORANT_TEST_UNCONFIRMED_SEND_SECONDS (a whole number from 1 to 86400) is how long a send
// whose outcome is unknown waits for evidence before it is given up and the user told, for a
// provider whose addresses were moved; the providers' own services keep the program's bound.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velmorant/bindings/interface.hpp"
#include "velmorant/platform/app_identity.hpp"
#include "velmorant/platform/perf_report.hpp"

namespace velmorant::platform {

// The client ids the build was configured with (-DVELMORANT_GOOGLE_CLIENT_ID=...,
// -DVELMORANT_GOOGLE_CLIENT_SECRET=..., -DVELMORANT_MICROSOFT_TENANT=...).
struct BuiltInClientIds {
  std::string google;
  std::string microsoft;
  std::string googleSecret;
  std::string microsoftTenant;
  [[nodiscard]] static BuiltInClientIds ofThisBuild();
};

// The model downloads the file offers; none where it offers none.
struct ModelDownloads {
  std::optional<bindings::ModelDownload> language;
  std::optional<bindings::ModelDownload> embedding;
};

struct SignInConfiguration {
  bindings::SignInSettings settings;
  // The Google Desktop client's secret; empty when none is given.
  std::string googleClientSecret;
  ModelDownloads models;
  // One sentence each, naming the file and line (or the environment variable), never a value.
  std::vector<std::string> problems;
  // For the log only: the file can be read by other users.
  std::vector<std::string> warnings;

  // The sign-in.conf beside the user's settings file.
  [[nodiscard]] static std::filesystem::path standardPath(const AppIdentity& identity, const Environment& environment);
  // `base`: the core's settings, kept where nothing else gives a value.
  [[nodiscard]] static SignInConfiguration read(bindings::SignInSettings base, const Environment& environment,
                                                const std::filesystem::path& file, const BuiltInClientIds& builtIn);
};

// The host ("name", "192.0.2.1", "[::1]", with ":port" when it has one) of an https address with
// no user, path, query or fragment; none for anything else.
[[nodiscard]] std::optional<std::string> httpsHost(const std::string& address);

// Whether `settings` move `kind`'s sign-in or mail addresses away from the core's standard ones.
[[nodiscard]] bool addressesOverridden(const bindings::SignInSettings& settings, bindings::ProviderKind kind);

// Whether sign-in with `kind` can start: it has a client id.
[[nodiscard]] bool signInIsSetUp(const bindings::SignInSettings& settings, bindings::ProviderKind kind);

}  // namespace velmorant::platform
