#include "velmorant/signin/oauth_client.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "json_text.hpp"
#include "text.hpp"

namespace velmorant::signin {

namespace {

using Kind = SignInError::Kind;
using nlohmann::json;

constexpr std::string_view kCategory = "sign-in";

// An http loopback redirect: 127.0.0.1, localhost or [::1], with a path.
bool isLoopbackRedirect(const std::string& uri) {
  const auto p = parseUrl(uri);
  if (!p || p->scheme != "http" || p->query || p->fragment) return false;
  return p->host == "127.0.0.1" || p->host == "localhost" || p->host == "::1";
}

void collectReasons(const json& value, std::vector<std::string>& out) {
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      if (name == "reason" && member.is_string()) out.push_back(member.get<std::string>());
      collectReasons(member, out);
    }
  } else if (value.is_array()) {
    for (const auto& member : value) collectReasons(member, out);
  }
}

bool acceptableRevokeCode(const std::string& code, const std::string& token) {
  if (code.empty() || code.size() > 40) return false;
  if (!std::all_of(code.begin(), code.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; }))
    return false;
  return token.empty() || code.find(token) == std::string::npos;
}

}  // namespace

std::optional<OAuthConfig> OAuthConfig::make(const std::optional<SignInConfig>& config) {
  if (!config) return std::nullopt;
  const auto* pkce = std::get_if<OAuthPkceConfig>(&config->value);
  if (!pkce) return std::nullopt;
  if (!isHttpsUrl(pkce->authorizeUrl) || !isHttpsUrl(pkce->tokenUrl) || !isHttpsUrl(pkce->profileUrl))
    return std::nullopt;
  if (!isLoopbackRedirect(pkce->redirectUri)) return std::nullopt;
  OAuthConfig c;
  c.clientId = pkce->clientId;
  c.authorizeUrl = pkce->authorizeUrl;
  c.tokenUrl = pkce->tokenUrl;
  c.scopes = pkce->scopes;
  c.requiredScopes = pkce->requiredScopes;
  c.redirectUri = pkce->redirectUri;
  c.profileUrl = pkce->profileUrl;
  c.profileAddressField = pkce->profileAddressField;
  c.missingScopeReasons = pkce->missingScopeReasons;
  if (pkce->revokeUrl && isHttpsUrl(*pkce->revokeUrl)) c.revokeUrl = pkce->revokeUrl;
  return c;
}

std::optional<TokenResponse> decodeTokenResponse(const std::string& body) {
  const auto j = parseJson(body);
  if (!j || !j->is_object()) return std::nullopt;
  const auto access = j->find("access_token");
  if (access == j->end() || !access->is_string()) return std::nullopt;
  TokenResponse r;
  r.accessToken = access->get<std::string>();
  if (const auto it = j->find("expires_in"); it != j->end() && !it->is_null()) {
    if (!it->is_number()) return std::nullopt;
    r.expiresIn = it->get<double>();
  }
  for (const auto& [key, slot] : {std::pair{"refresh_token", &r.refreshToken}, std::pair{"scope", &r.scope},
                                  std::pair{"id_token", &r.idToken}}) {
    if (const auto it = j->find(key); it != j->end() && !it->is_null()) {
      if (!it->is_string()) return std::nullopt;
      *slot = it->get<std::string>();
    }
  }
  return r;
}

std::optional<std::string> decodeErrorCode(const std::string& body) {
  const auto j = parseJson(body);
  if (!j || !j->is_object()) return std::nullopt;
  const auto it = j->find("error");
  if (it == j->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string knownOAuthErrorCode(std::string_view code) {
  // Those of the authorization and token endpoints, of token revocation and of bearer tokens,
  // OpenID Connect's prompts, and the refusals of organisation policy.
  static constexpr std::string_view kKnown[] = {
      "access_denied",         "account_selection_required", "admin_policy_enforced",  "consent_required",
      "insufficient_scope",    "interaction_required",       "invalid_client",         "invalid_grant",
      "invalid_request",       "invalid_scope",              "invalid_token",          "login_required",
      "org_internal",          "redirect_uri_mismatch",      "server_error",           "temporarily_unavailable",
      "unauthorized_client",
      "unsupported_grant_type", "unsupported_response_type", "unsupported_token_type",
  };
  if (std::find(std::begin(kKnown), std::end(kKnown), code) != std::end(kKnown)) return std::string(code);
  return "other";
}

std::optional<std::vector<std::string>> grantedScopeList(const std::optional<std::string>& scope,
                                                         const std::vector<std::string>& configured,
                                                         const std::vector<std::string>& required) {
  std::vector<std::string> granted = scope ? splitSpaces(*scope) : configured;
  if (granted.empty() && !required.empty()) return std::nullopt;
  for (const auto& r : required) {
    if (std::find(granted.begin(), granted.end(), r) == granted.end()) return std::nullopt;
  }
  return granted;
}

std::string authorizeAddress(const OAuthConfig& config, const std::string& redirectUri, const Pkce& pkce,
                             const std::optional<std::string>& loginHint) {
  std::vector<std::pair<std::string, std::string>> query{{"client_id", config.clientId},
                                                         {"redirect_uri", redirectUri},
                                                         {"response_type", "code"},
                                                         {"scope", joinSpaces(config.scopes)},
                                                         {"code_challenge", pkce.challenge},
                                                         {"code_challenge_method", "S256"},
                                                         {"state", pkce.state},
                                                         {"prompt", "select_account consent"},
                                                         {"access_type", "offline"}};
  // Google's page takes the account's address as a hint: it picks that account among the
  // browser's sessions or fills in the address field.
  // https://developers.google.com/identity/protocols/oauth2/native-app (login_hint)
  if (loginHint && !loginHint->empty()) query.emplace_back("login_hint", *loginHint);
  return withQuery(config.authorizeUrl, query);
}

net::FormFields withClientSecret(net::FormFields fields, const OAuthConfig& config) {
  if (!config.clientSecret.empty()) fields.emplace("client_secret", config.clientSecret);
  return fields;
}

SignInError mapOAuthErrorCode(const std::string& code) {
  if (code == "access_denied") return SignInError::of(Kind::canceled);
  if (code == "admin_policy_enforced" || code == "org_internal")
    return SignInError::of(Kind::refused, kOrganizationRefusedText);
  return SignInError::of(Kind::provider, knownOAuthErrorCode(code));
}

OAuthSignInClient::OAuthSignInClient(ProviderKind provider, OAuthConfig config, Ports ports,
                                     std::optional<std::string> missingAccessText,
                                     std::chrono::milliseconds revokeTimeout)
    : provider_(provider),
      config_(std::move(config)),
      ports_(std::move(ports)),
      missingAccessText_(std::move(missingAccessText)),
      revokeTimeout_(revokeTimeout) {}

SignInError OAuthSignInClient::missingAccess() const {
  return SignInError::of(Kind::accessMissing, missingAccessText_.value_or(kDefaultMissingAccessText));
}

std::expected<SignedInAccount, SignInError> OAuthSignInClient::signIn(const std::optional<std::string>&,
                                                                     const std::optional<std::string>& loginHint) {
  const auto pkce = makePkce();
  if (!pkce) return std::unexpected(SignInError::of(Kind::badResponse, pkce.error()));
  return signInWith(*pkce, loginHint);
}

SignInError OAuthSignInClient::refusal(const ProviderRefusal& r) const {
  if (r.code == "access_denied") return SignInError::of(Kind::canceled);
  if (provider_ == ProviderKind::gmail) return SignInError::refused(googleRefusalText(r));
  return mapOAuthErrorCode(r.code);
}

std::expected<std::string, SignInError> OAuthSignInClient::callbackCode(const std::string& callback,
                                                                        const Pkce& pkce) const {
  const auto items = queryItems(callback);
  const auto state = items.find("state");
  if (state == items.end() || state->second != pkce.state) return std::unexpected(SignInError::of(Kind::stateMismatch));
  if (const auto r = readCallbackRefusal(callback)) return std::unexpected(refusal(*r));
  const auto code = items.find("code");
  if (code == items.end() || code->second.empty()) return std::unexpected(SignInError::of(Kind::noCode));
  return code->second;
}

std::expected<SignedInAccount, SignInError> OAuthSignInClient::signInWith(const Pkce& pkce,
                                                                         const std::optional<std::string>& loginHint) {
  LogPort* log = ports_.log.get();
  // Without a client id the provider can only refuse: no browser opens and nothing is sent.
  if (config_.clientId.empty()) return std::unexpected(SignInError::of(Kind::notSetUp));
  // Nor without the secret a Desktop client's token requests need.
  if (config_.secretRequired && config_.clientSecret.empty())
    return std::unexpected(SignInError::refused(googleSecretMissing()));
  // The listener first: its address goes into the authorize address and the exchange unchanged.
  auto wait = ports_.session->open(config_.redirectUri);
  if (!wait) return std::unexpected(wait.error());
  const std::string redirect = (*wait)->redirectUri();
  // The browser's page says what the program will say: a "No" on the consent page is the user's
  // own cancel (https://developers.google.com/identity/protocols/oauth2/native-app, "Handle the
  // OAuth 2.0 server response": error=access_denied).
  (*wait)->setAnswer([this, &pkce](const std::string& callback) -> std::optional<std::string> {
    const auto code = callbackCode(callback, pkce);
    if (code) return std::nullopt;
    if (code.error().kind == Kind::refused) return code.error().text;
    if (code.error().kind == Kind::canceled) return std::string(kSignInCancelledText);
    return unfinishedText(provider_);
  });
  auto callback = (*wait)->authorize(authorizeAddress(config_, redirect, pkce, loginHint));
  if (!callback) return std::unexpected(callback.error());
  wait->reset();

  const auto code = callbackCode(*callback, pkce);
  if (!code) {
    if (const auto r = readCallbackRefusal(*callback); r && code.error().kind != Kind::stateMismatch)
      logError(log, kCategory, "sign-in refused at the provider: {} {}", {publicArg(r->code), privateArg(r->description)});
    return std::unexpected(code.error());
  }

  const net::FormFields exchange = withClientSecret({{"grant_type", "authorization_code"},
                                                     {"code", *code},
                                                     {"client_id", config_.clientId},
                                                     {"redirect_uri", redirect},
                                                     {"code_verifier", pkce.verifier}},
                                                    config_);
  auto answer = ports_.http->postForm(config_.tokenUrl, exchange, nullptr);
  if (!answer) return std::unexpected(fromTransport(answer.error()));
  std::optional<TokenResponse> tokens;
  if (answer->status == 200) tokens = decodeTokenResponse(answer->body);
  if (!tokens) {
    const auto r = readTokenRefusal(answer->body);
    logError(log, kCategory, "code exchange failed: {} {} {}",
             {publicArg(std::to_string(answer->status)), publicArg(r ? r->code : "-"),
              privateArg(r ? r->description : "")});
    // A 429 or a 5xx is the service's state, not the client's set-up.
    if (const auto state = tokenServiceState(answer->status, r); state != TokenServiceState::working)
      return std::unexpected(SignInError::refused(serviceStateText(provider_, state)));
    if (!r) return std::unexpected(SignInError::of(Kind::badResponse));
    return std::unexpected(refusal(*r));
  }

  const auto granted = grantedScopeList(tokens->scope, config_.scopes, config_.requiredScopes);
  if (!granted) {
    logError(log, kCategory, "sign-in granted too little: {}", {publicArg(tokens->scope.value_or("-"))});
    return std::unexpected(missingAccess());
  }
  if (!tokens->refreshToken) return std::unexpected(SignInError::of(Kind::noRefreshToken));

  auto profile = ports_.http->getAuthorized(config_.profileUrl, tokens->accessToken);
  if (!profile) return std::unexpected(fromTransport(profile.error()));
  std::optional<std::string> address;
  if (profile->status == 200) {
    const auto j = parseJson(profile->body);
    if (j && j->is_object() && !j->empty()) {
      const auto it = j->find(config_.profileAddressField);
      if (it != j->end() && it->is_string()) {
        std::string trimmed = trimHorizontalSpace(it->get<std::string>());
        if (trimmed.find('@') != std::string::npos) address = std::move(trimmed);
      }
    }
  } else {
    std::vector<std::string> reasons;
    std::string status;
    if (const auto j = parseJson(profile->body)) {
      collectReasons(*j, reasons);
      if (j->is_object()) {
        if (const auto e = j->find("error"); e != j->end() && e->is_object()) {
          if (const auto st = e->find("status"); st != e->end() && st->is_string()) status = st->get<std::string>();
        }
      }
    }
    if (profile->status == 403) {
      for (const auto& wanted : config_.missingScopeReasons) {
        if (std::find(reasons.begin(), reasons.end(), wanted) != reasons.end()) {
          logError(log, kCategory, "profile refused for a missing scope");
          return std::unexpected(missingAccess());
        }
      }
    }
    if (provider_ == ProviderKind::gmail) {
      if (auto text = gmailProfileRefusalText(profile->status, reasons, status)) {
        logError(log, kCategory, "profile refused: {} {}",
                 {publicArg(std::to_string(profile->status)), publicArg(reasons.empty() ? "-" : reasons.front())});
        return std::unexpected(SignInError::refused(std::move(*text)));
      }
    }
  }
  if (!address) {
    logError(log, kCategory, "profile not read: {}", {publicArg(std::to_string(profile->status))});
    return std::unexpected(SignInError::of(Kind::badResponse));
  }

  SignedInAccount account;
  account.providerAccount = lowerCase(*address);
  account.username = *address;
  // A Google account signs in with the address its profile gives.
  account.loginName = *address;
  account.grantedScopes = *granted;
  if (auto written = ports_.store->write(storeKey(provider_, account.providerAccount), *tokens->refreshToken);
      !written)
    return std::unexpected(fromStore(written.error()));
  return account;
}

std::expected<void, SignInError> OAuthSignInClient::forget(const std::string& providerAccount) {
  if (auto removed = ports_.store->remove(storeKey(provider_, providerAccount)); !removed)
    return std::unexpected(fromStore(removed.error()));
  return {};
}

bool OAuthSignInClient::canRevoke(const std::string& providerAccount) {
  if (!config_.revokeUrl) return false;
  const auto token = ports_.store->read(storeKey(provider_, providerAccount));
  return token && token->has_value();
}

AccessRevocation OAuthSignInClient::revokeAccess(const std::string& providerAccount) {
  const auto outcome = [&]() -> AccessRevocation {
    if (!config_.revokeUrl) return AccessRevocation::failed("not_offered");
    const auto stored = ports_.store->read(storeKey(provider_, providerAccount));
    if (!stored) return AccessRevocation::failed("keychain_unreadable");
    if (!stored->has_value()) return AccessRevocation::failed("no_refresh_token");
    const std::string token = **stored;

    // The request on a thread of its own, raced against the time limit; the loser is cancelled.
    struct Race {
      std::mutex mutex;
      std::condition_variable done;
      std::optional<std::expected<net::Response, net::TransportError>> answer;
    };
    auto race = std::make_shared<Race>();
    auto cancellation = std::make_shared<net::Cancellation>();
    std::thread request([race, cancellation, http = ports_.http, url = *config_.revokeUrl, token] {
      auto answer = http->postForm(url, net::FormFields{{"token", token}}, cancellation.get());
      std::lock_guard lock(race->mutex);
      race->answer = std::move(answer);
      race->done.notify_all();
    });
    bool answered = false;
    {
      std::unique_lock lock(race->mutex);
      answered = race->done.wait_for(lock, revokeTimeout_, [&] { return race->answer.has_value(); });
    }
    if (!answered) cancellation->cancel();
    request.join();
    if (!answered) return AccessRevocation::failed("timeout");
    const auto& answer = *race->answer;
    if (!answer) return AccessRevocation::failed("request_failed");
    if (answer->status == 200) return AccessRevocation{true, {}};
    std::string code = "refused_" + std::to_string(answer->status);
    if (const auto errorCode = decodeErrorCode(answer->body); errorCode && acceptableRevokeCode(*errorCode, token))
      code += "_" + *errorCode;
    return AccessRevocation::failed(std::move(code));
  }();
  if (!outcome.revoked)
    logError(ports_.log.get(), kCategory, "access not removed at the provider: {}", {publicArg(outcome.code)});
  return outcome;
}

}  // namespace velmorant::signin
