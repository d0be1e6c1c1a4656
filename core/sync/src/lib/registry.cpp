// The provider registry: one row per kind, in the order graph, gmail, fake.
#include "velmorant/sync/registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "velmorant/sync/fake_provider.hpp"

namespace velmorant::lib {
namespace {

constexpr std::array<ProviderKind, 3> kKinds = {ProviderKind::graph, ProviderKind::gmail, ProviderKind::fake};

struct Settings {
  std::mutex mutex;
  SignInSettings value;
};

Settings& settings() {
  // never destroyed: the core's threads may still use it while the process exits
  static Settings& s = *new Settings;
  return s;
}

// Unreserved characters stay; every other byte becomes %XX.
std::string percent_encode(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) out += c;
    else out += fmt::format("%{:02X}", u);
  }
  return out;
}

MicrosoftSignIn microsoft_config(const SignInSettings& s) {
  return {s.microsoft_client_id,
          fmt::format("https://{}/{}", s.microsoft_authority_host, s.microsoft_tenant),
          {"Mail.ReadWrite", "Mail.Send", "MailboxSettings.ReadWrite", "User.Read", "User.ReadBasic.All",
           "offline_access", "openid", "profile"},
          {"Mail.ReadWrite", "Mail.Send", "MailboxSettings.ReadWrite", "User.Read", "User.ReadBasic.All"},
          {"CP1"}};
}

std::string gmail_modify_scope(const SignInSettings& s) { return s.google_scope_prefix + "auth/gmail.modify"; }

OAuthPkceSignIn gmail_config(const SignInSettings& s) {
  const std::string scope = gmail_modify_scope(s);
  const auto scheme_end = s.google_redirect_uri.find(':');
  return {s.google_client_id,
          fmt::format("https://{}/o/oauth2/v2/auth", s.google_authorize_host),
          fmt::format("https://{}/token", s.google_token_host),
          {scope},
          {scope},
          s.google_redirect_uri,
          s.google_redirect_uri.substr(0, scheme_end == std::string::npos ? 0 : scheme_end),
          fmt::format("https://{}/gmail/v1/users/me/profile", s.gmail_api_host),
          "emailAddress",
          {"insufficientPermissions", "ACCESS_TOKEN_SCOPE_INSUFFICIENT"},
          fmt::format("https://{}/revoke", s.google_token_host)};
}

bool client_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool valid_client_id(std::string_view id) {
  return id.size() <= 256 && std::all_of(id.begin(), id.end(), client_id_char);
}

bool valid_port(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// "name", "192.0.2.1" or "[2001:db8::1]", then an optional ":port".
bool valid_host(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  bool has_port = false;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos || close < 3) return false;
    const auto inner = host.substr(1, close - 1);
    const bool ok = std::all_of(inner.begin(), inner.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
    });
    if (!ok) return false;
    const auto rest = host.substr(close + 1);
    if (!rest.empty() && (!rest.starts_with(':') || !valid_port(rest.substr(1)))) return false;
    return true;
  }
  if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    has_port = true;
  }
  if (name.empty() || name.size() > 253 || name.starts_with('.') || name.starts_with('-')) return false;
  const bool ok = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
  return ok && (!has_port || valid_port(port));
}

// A directory id: a GUID in its 8-4-4-4-12 hexadecimal form.
bool directory_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// A domain name of two labels or more: letters, digits and inner hyphens, 63 characters a label.
bool domain_name(std::string_view text) {
  if (text.empty() || text.size() > 253 || text.find('.') == std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto dot = text.find('.', start);
    const auto label = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    const bool ok = std::all_of(label.begin(), label.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
    if (!ok) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

// Whether the tenant names one directory rather than a kind of account.
bool one_directory(std::string_view tenant) {
  return tenant != "common" && tenant != "organizations" && tenant != "consumers";
}

}  // namespace

bool valid_microsoft_tenant(std::string_view tenant) {
  return !one_directory(tenant) || directory_id(tenant) || domain_name(tenant);
}

Status check_sign_in_settings(const SignInSettings& s) {
  const auto refuse = [](std::string_view what) {
    return std::unexpected(CoreError::invalid_argument(fmt::format("sign-in setting {}", what)));
  };
  if (!valid_client_id(s.google_client_id)) return refuse("google_client_id");
  if (!valid_client_id(s.microsoft_client_id)) return refuse("microsoft_client_id");
  // It becomes a segment of the sign-in's addresses: nothing else may change their path.
  if (!valid_microsoft_tenant(s.microsoft_tenant)) return refuse("microsoft_tenant");
  for (const auto& [name, host] : {std::pair{"microsoft_authority_host", &s.microsoft_authority_host},
                                   std::pair{"google_authorize_host", &s.google_authorize_host},
                                   std::pair{"google_token_host", &s.google_token_host},
                                   std::pair{"gmail_api_host", &s.gmail_api_host}}) {
    if (!valid_host(*host)) return refuse(name);
  }
  constexpr std::string_view kHttps = "https://";
  if (!s.graph_resource.starts_with(kHttps) || !valid_host(std::string_view(s.graph_resource).substr(kHttps.size())))
    return refuse("graph_resource");
  if (!s.google_scope_prefix.starts_with(kHttps) || !s.google_scope_prefix.ends_with('/')) {
    return refuse("google_scope_prefix");
  }
  if (!s.override_ca_file.empty() && (!s.override_ca_file.starts_with('/') || s.override_ca_file.find('\0') != std::string::npos))
    return refuse("override_ca_file");
  if (!s.spool_folder.empty() && (!s.spool_folder.starts_with('/') || s.spool_folder.find('\0') != std::string::npos))
    return refuse("spool_folder");
  return {};
}

void configure_sign_in(SignInSettings value) {
  auto& s = settings();
  std::lock_guard g(s.mutex);
  s.value = std::move(value);
}

SignInSettings sign_in_settings() {
  auto& s = settings();
  std::lock_guard g(s.mutex);
  return s.value;
}

std::string_view kind_word(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::graph: return "graph";
    case ProviderKind::gmail: return "gmail";
    case ProviderKind::fake: return "fake";
  }
  return "fake";
}

std::optional<ProviderKind> kind_from_word(std::string_view word) {
  for (const auto kind : kKinds) {
    if (kind_word(kind) == word) return kind;
  }
  return std::nullopt;
}

std::string provider_name(std::string_view provider) {
  if (provider == "graph") return "Microsoft";
  if (provider == "gmail") return "Gmail";
  if (provider == "fake") return "Demo";
  return std::string(provider);
}

AccountCapabilities default_capabilities(ProviderKind kind) {
  AccountCapabilities c;
  switch (kind) {
    case ProviderKind::graph:
      c = {Membership::Exclusive, true,  true, true, true, false, ThreadHint::HintOnly, ChangeFeed::PerContainer,
           LabelCatalog::MessagesOnly, true};
      break;
    case ProviderKind::gmail:
      c = {Membership::Multi, true, false, true, false, false, ThreadHint::Reliable, ChangeFeed::PerAccount,
           LabelCatalog::Full, false};
      break;
    case ProviderKind::fake:
      c = {Membership::Exclusive, false, false, false, false, false, ThreadHint::None, ChangeFeed::PerContainer,
           LabelCatalog::MessagesOnly, false};
      break;
  }
  return c;
}

std::optional<SignInConfig> sign_in_config(ProviderKind kind) {
  const SignInSettings s = sign_in_settings();
  if (kind == ProviderKind::graph) return microsoft_config(s);
  if (kind == ProviderKind::gmail) return gmail_config(s);
  return std::nullopt;
}

bool has_oauth_sign_in(ProviderKind kind) { return kind == ProviderKind::gmail; }

std::optional<std::string> data_use_text(ProviderKind kind) {
  if (kind == ProviderKind::graph) {
    return "Velmorant asks Microsoft for permission to read, change and send your mail, to read and change your "
           "mailbox settings, and to look up people in your organisation. Your mail is stored only on this device. "
           "It is never sent to Velmorant and never used to train AI.";
  }
  if (kind == ProviderKind::gmail) {
    return "Velmorant asks Google for permission to read, compose and send your mail and to manage its labels. Your "
           "mail is stored only on this device. It is never sent to Velmorant and never used to train AI.";
  }
  return std::nullopt;
}

std::vector<SignInProvider> sign_in_providers() {
  std::vector<SignInProvider> out;
  for (const auto kind : kKinds) {
    if (auto text = data_use_text(kind)) out.push_back({kind, provider_name(kind_word(kind)), std::move(*text)});
  }
  return out;
}

std::optional<AccessRemovalNote> access_removal_note(ProviderKind kind) {
  const SignInSettings s = sign_in_settings();
  if (kind == ProviderKind::graph) {
    return AccessRemovalNote{"Microsoft", fmt::format("To remove Velmorant's access to this account yourself, open {} "
                                                      "and remove Velmorant. For a work account, ask your "
                                                      "organisation's administrator.",
                                                      s.microsoft_account_site)};
  }
  if (kind == ProviderKind::gmail) {
    return AccessRemovalNote{"Google", fmt::format("To remove Velmorant's access to this account yourself, open {}, "
                                                   "choose Velmorant and remove its access.",
                                                   s.google_account_site)};
  }
  return std::nullopt;
}

std::optional<std::string> access_denied_text(ProviderKind kind) {
  if (kind != ProviderKind::gmail) return std::nullopt;
  return "Google didn't give Velmorant access to your mail. Sign in again and allow access to Gmail when Google asks.";
}

std::string sign_in_service_name(std::string_view provider) {
  if (provider == "graph") return "Microsoft's sign-in service";
  if (provider == "gmail") return "Google's sign-in service";
  return "The sign-in service";
}

std::optional<std::string> admin_consent_url(ProviderKind kind, std::optional<std::string_view> tenant) {
  if (kind != ProviderKind::graph) return std::nullopt;
  const SignInSettings s = sign_in_settings();
  // https://learn.microsoft.com/en-us/entra/identity-platform/v2-admin-consent: the tenant is a
  // directory's id or domain, or "organizations"; the redirect one of the application's
  // registered redirect addresses, compared without the port for a loopback address.
  std::string directory = tenant ? std::string(*tenant)
                                 : (one_directory(s.microsoft_tenant) ? s.microsoft_tenant : std::string("organizations"));
  std::string redirect = s.microsoft_redirect_uri;
  if (const auto at = redirect.find(":{port}"); at != std::string::npos) redirect.erase(at, 7);
  return fmt::format("https://{}/{}/v2.0/adminconsent?client_id={}&scope={}&redirect_uri={}",
                     s.microsoft_authority_host, percent_encode(directory), percent_encode(s.microsoft_client_id),
                     percent_encode(s.graph_resource + "/.default"), percent_encode(redirect));
}

std::vector<std::string> required_scopes(ProviderKind kind) {
  if (kind != ProviderKind::gmail) return {};
  return gmail_config(sign_in_settings()).required_scopes;
}

std::vector<std::string> missing_scopes(ProviderKind kind, const std::vector<std::string>& granted) {
  std::vector<std::string> out;
  for (auto& scope : required_scopes(kind)) {
    if (std::find(granted.begin(), granted.end(), scope) == granted.end()) out.push_back(std::move(scope));
  }
  return out;
}

std::vector<std::string> provider_aliases() { return {"outlook", "microsoft", "gmail", "google"}; }

namespace {

struct Factories {
  std::mutex lock;
  ProviderFactory gmail;
  ProviderFactory graph;
};

Factories& factories() {
  // never destroyed: the core's threads may still use it while the process exits
  static Factories& f = *new Factories;
  return f;
}

}  // namespace

void set_provider_factory(ProviderKind kind, ProviderFactory factory) {
  auto& f = factories();
  std::lock_guard hold(f.lock);
  if (kind == ProviderKind::gmail) f.gmail = std::move(factory);
  if (kind == ProviderKind::graph) f.graph = std::move(factory);
}

Result<std::shared_ptr<Provider>> make_provider(const AccountRecord& account, const EnginePorts& ports) {
  if (account.provider == "gmail" || account.provider == "graph") {
    if (!ports.token_provider) return std::unexpected(CoreError::not_configured("token_provider"));
    ProviderFactory factory;
    {
      auto& f = factories();
      std::lock_guard hold(f.lock);
      factory = account.provider == "gmail" ? f.gmail : f.graph;
    }
    // Built without the provider libraries, or before they were installed.
    if (!factory) return std::unexpected(CoreError::not_configured("mail provider " + account.provider));
    return factory(account, ports);
  }
  if (account.provider == "fake") {
    auto mailbox = fake::registered_mailbox(account.email);
    if (!mailbox) return std::unexpected(CoreError::not_configured("fake mailbox (not registered in this run)"));
    return std::shared_ptr<Provider>(std::make_shared<fake::FakeProvider>(std::move(mailbox)));
  }
  return std::unexpected(CoreError::not_configured("mail provider " + account.provider));
}

}  // namespace velmorant::lib
