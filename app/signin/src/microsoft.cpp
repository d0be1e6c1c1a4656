#include "velmorant/signin/microsoft.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "json_text.hpp"
#include "text.hpp"
#include "token_cache.hpp"
#include "velmorant/signin/pkce.hpp"
#include "velmorant/signin/refusals.hpp"

namespace velmorant::signin {

namespace {

using nlohmann::json;
using MK = MicrosoftClientError::Kind;

constexpr std::string_view kWrapperCategory = "microsoft";
constexpr std::string_view kTokensCategory = "tokens";

std::string lowerText(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? ascii_lower(it->get<std::string>()) : std::string{};
}

// The error of a refused token request (or of the callback's error parameters). A refusal the
// user cannot mend by signing in again says what is wrong: while signing in, every one of them;
// at a refresh, all but those that ask for the sign-in again.
MicrosoftClientError mapError(const ProviderRefusal& r, const std::string& suberror, bool signingIn) {
  // https://learn.microsoft.com/en-us/entra/identity-platform/reference-error-codes: AADSTS65001
  // (consent_required) at a refresh says "Send an interactive authorization request for this
  // user and resource": the user consents in the sign-in (a personal account has no
  // administrator), and where the organization needs one, the sign-in itself says so. Only
  // AADSTS90094 and 90008 name an administrator's consent as such.
  const bool consent = needsAdminConsent(r) || suberror == "consent_required";
  if (consent && !signingIn && r.aadsts != 90094 && r.aadsts != 90008) {
    auto again = MicrosoftClientError::of(MK::interactionRequired);
    again.message = kMicrosoftConsentAgainText;
    return again;
  }
  if (consent) return MicrosoftClientError::of(MK::consentRequired);
  if (r.code == "access_denied" || suberror == "cancel") {
    // The user's own "No" or "Cancel"; AADSTS65004: the user declined to consent.
    if (!r.aadsts || *r.aadsts == 65004) return MicrosoftClientError::of(MK::userCanceled);
  }
  const bool again = r.code == "interaction_required" || r.code == "invalid_grant" || r.code == "login_required";
  if (again && !signingIn) return MicrosoftClientError::of(MK::interactionRequired);
  return MicrosoftClientError::refused(microsoftRefusalText(r));
}

std::string suberrorOf(const std::string& body) {
  if (const auto j = parseJson(body); j && j->is_object()) return lowerText(*j, "suberror");
  return {};
}

// What the browser page says about an error the redirect carried, in the program's words.
std::string pageText(const MicrosoftClientError& e) {
  switch (e.kind) {
    case MK::refused: return e.message;
    case MK::consentRequired:
      return "An administrator of your organization has to approve Velmorant first; Velmorant shows the link to "
             "send them.";
    case MK::userCanceled: return kSignInCancelledText;
    default: return unfinishedText(ProviderKind::graph);
  }
}

std::string cacheKeyOf(const std::string& homeAccountId, std::vector<std::string> scopes) {
  std::sort(scopes.begin(), scopes.end());
  return homeAccountId + '\x1f' + joinSpaces(scopes);
}

bool isOpenIdScope(const std::string& s) {
  const std::string l = ascii_lower(s);
  return l == "offline_access" || l == "openid" || l == "profile" || l == "email";
}

// The account of an ID token taken straight from the token endpoint over TLS: its payload is read,
// its audience checked, its signature not (OpenID Connect Core 3.1.3.7).
std::expected<MicrosoftSignIn, MicrosoftClientError> accountOf(const std::string& idToken, const std::string& clientId) {
  const auto first = idToken.find('.');
  const auto second = first == std::string::npos ? first : idToken.find('.', first + 1);
  if (second == std::string::npos) return std::unexpected(MicrosoftClientError::other("unreadable ID token"));
  std::string payload = idToken.substr(first + 1, second - first - 1);
  std::replace(payload.begin(), payload.end(), '-', '+');
  std::replace(payload.begin(), payload.end(), '_', '/');
  while (payload.size() % 4 != 0) payload.push_back('=');
  const auto bytes = base64Decode(payload);
  const auto j = bytes ? parseJson(*bytes) : std::nullopt;
  if (!j || !j->is_object()) return std::unexpected(MicrosoftClientError::other("unreadable ID token"));
  const auto aud = j->find("aud");
  const bool forUs = aud != j->end() && ((aud->is_string() && aud->get<std::string>() == clientId) ||
                                         (aud->is_array() && std::find(aud->begin(), aud->end(), clientId) != aud->end()));
  if (!forUs) return std::unexpected(MicrosoftClientError::other("ID token for another client"));
  const auto text = [&](const char* key) -> std::string {
    const auto it = j->find(key);
    return it != j->end() && it->is_string() ? it->get<std::string>() : std::string{};
  };
  MicrosoftSignIn s;
  const std::string oid = text("oid"), tid = text("tid");
  s.username = text("preferred_username");
  if (oid.empty() || tid.empty() || s.username.empty())
    return std::unexpected(MicrosoftClientError::other("sign-in returned an unidentified account"));
  s.homeAccountId = oid + "." + tid;
  s.tenantId = tid;
  if (const auto name = j->find("name"); name != j->end() && name->is_string()) s.displayName = name->get<std::string>();
  return s;
}

void mergeInto(json& target, const json& source) {
  for (const auto& [key, value] : source.items()) {
    auto it = target.find(key);
    if (it == target.end()) {
      target[key] = value;
    } else if (it->is_object() && value.is_object()) {
      mergeInto(*it, value);
    }  // otherwise the challenge's own value stays
  }
}

}  // namespace

std::optional<MicrosoftAppConfig> MicrosoftAppConfig::make(const std::optional<SignInConfig>& config) {
  if (!config) return std::nullopt;
  const auto* ms = std::get_if<MicrosoftSignInConfig>(&config->value);
  if (!ms) return std::nullopt;
  MicrosoftAppConfig c;
  c.clientId = ms->clientId;
  c.authority = ms->authority;
  c.scopes = ms->scopes;
  c.tokenScopes = ms->tokenScopes;
  c.clientCapabilities = ms->clientCapabilities;
  return c;
}

std::optional<std::string> decodeClaimsChallenge(const std::string& challenge) {
  std::string text = challenge;
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && isSpace(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && isSpace(text[start])) ++start;
  text.erase(0, start);
  std::replace(text.begin(), text.end(), '-', '+');
  std::replace(text.begin(), text.end(), '_', '/');
  if (text.empty() || text.size() % 4 == 1) return std::nullopt;
  while (text.size() % 4 != 0) text.push_back('=');
  auto decoded = base64Decode(text);
  if (!decoded || !validUtf8(*decoded)) return std::nullopt;
  if (decoded->empty() || decoded->front() != '{') return std::nullopt;
  return decoded;
}

std::optional<std::string> mergeClaims(const std::optional<std::string>& challenge,
                                       const std::vector<std::string>& capabilities) {
  json merged = json::object();
  if (challenge) {
    auto j = parseJson(*challenge);
    if (!j || !j->is_object()) return challenge;  // passed on as it came
    merged = std::move(*j);
  }
  if (!capabilities.empty()) mergeInto(merged, json{{"access_token", {{"xms_cc", {{"values", capabilities}}}}}});
  if (merged.empty()) return std::nullopt;
  return merged.dump();
}

struct MicrosoftIdentityClient::Shared {
  TokenCache cache;
  SingleFlight<std::expected<MicrosoftToken, MicrosoftClientError>> flights;
  // Accounts whose requests the token endpoint asked to hold back (429), until when.
  ServiceHolds holds;
};

MicrosoftIdentityClient::MicrosoftIdentityClient(MicrosoftAppConfig config, Ports ports, Now now)
    : config_(std::move(config)), ports_(std::move(ports)), now_(std::move(now)), shared_(std::make_unique<Shared>()) {}

MicrosoftIdentityClient::~MicrosoftIdentityClient() = default;

std::expected<std::shared_ptr<MicrosoftIdentityClient>, MicrosoftClientError> MicrosoftIdentityClient::make(
    MicrosoftAppConfig config, Ports ports, Now now) {
  const auto parts = parseUrl(config.authority);
  if (!parts || parts->scheme != "https" || parts->query || parts->fragment)
    return std::unexpected(MicrosoftClientError::other("bad authority"));
  while (!config.authority.empty() && config.authority.back() == '/') config.authority.pop_back();
  return std::shared_ptr<MicrosoftIdentityClient>(
      new MicrosoftIdentityClient(std::move(config), std::move(ports), std::move(now)));
}

std::string MicrosoftIdentityClient::endpoint(const char* name) const {
  return config_.authority + "/oauth2/v2.0/" + name;
}

MicrosoftClientError MicrosoftIdentityClient::refusalOf(const net::Response& answer, bool signingIn) const {
  const auto r = readTokenRefusal(answer.body);
  logError(ports_.log.get(), kTokensCategory, "token request refused: {} {} AADSTS{} {}",
           {publicArg(std::to_string(answer.status)), publicArg(r ? r->code : "-"),
            publicArg(r && r->aadsts ? std::to_string(*r->aadsts) : "-"), privateArg(r ? r->description : "")});
  // The service's own state first: a sign-in says it; a refresh is tried again, and after a 429
  // only once its wait is over.
  if (const auto state = tokenServiceState(answer.status, r); state != TokenServiceState::working) {
    if (signingIn) return MicrosoftClientError::refused(serviceStateText(ProviderKind::graph, state));
    if (state == TokenServiceState::throttled) {
      auto held = MicrosoftClientError::of(MK::throttled);
      held.retryAfter = serviceWait(answer);
      return held;
    }
    return MicrosoftClientError::unavailable("Microsoft identity platform is unavailable: " +
                                             std::to_string(answer.status) + " " + (r ? r->code : "-"));
  }
  if (!r) {
    if (signingIn) return MicrosoftClientError::other("unreadable answer " + std::to_string(answer.status));
    return MicrosoftClientError::other("Microsoft identity platform refused the request: " +
                                       std::to_string(answer.status) + " -");
  }
  return mapError(*r, suberrorOf(answer.body), signingIn);
}

// https://learn.microsoft.com/en-us/graph/api/resources/user: `mail` is the user's SMTP address
// and may be empty (an account without a mailbox of its own, or not yet set); `userPrincipalName`
// is the login name, often but not always the same as the address.
std::expected<std::string, MicrosoftClientError> MicrosoftIdentityClient::mailboxAddress(
    const std::string& accessToken, const std::string& loginName) const {
  if (config_.profileUrl.empty()) return loginName;
  const auto answer = ports_.http->getAuthorized(config_.profileUrl, accessToken);
  if (!answer) return std::unexpected(MicrosoftClientError{MK::transport, std::nullopt, answer.error().message});
  if (answer->status != 200) {
    logError(ports_.log.get(), kTokensCategory, "profile not read: {}", {publicArg(std::to_string(answer->status))});
    return std::unexpected(MicrosoftClientError::other("profile not read"));
  }
  const auto j = parseJson(answer->body);
  if (!j || !j->is_object()) return std::unexpected(MicrosoftClientError::other("unreadable profile"));
  for (const char* field : {"mail", "userPrincipalName"}) {
    const auto it = j->find(field);
    if (it == j->end() || !it->is_string()) continue;
    std::string value = trimHorizontalSpace(it->get<std::string>());
    if (value.find('@') != std::string::npos) return value;
  }
  return loginName;
}

std::expected<MicrosoftSignIn, MicrosoftClientError> MicrosoftIdentityClient::signIn(
    const std::vector<std::string>& scopes, const std::optional<std::string>& claims,
    const std::optional<std::string>& loginHint) {
  if (config_.clientId.empty()) return std::unexpected(MicrosoftClientError::other("no client id"));
  auto wait = ports_.session->open(config_.redirectUri);
  if (!wait) return std::unexpected(MicrosoftClientError::other("no window to present sign-in"));
  const std::string redirect = (*wait)->redirectUri();
  const auto made = makePkce();
  if (!made) return std::unexpected(MicrosoftClientError::other(made.error()));
  const Pkce& pkce = *made;
  const auto merged = mergeClaims(claims, config_.clientCapabilities);
  std::vector<std::pair<std::string, std::string>> query{{"client_id", config_.clientId},
                                                         {"redirect_uri", redirect},
                                                         {"response_type", "code"},
                                                         {"scope", joinSpaces(scopes)},
                                                         {"code_challenge", pkce.challenge},
                                                         {"code_challenge_method", "S256"},
                                                         {"state", pkce.state},
                                                         {"prompt", "select_account"}};
  if (merged) query.emplace_back("claims", *merged);
  // The login name fills in the page's username field; the user can still choose another.
  // https://learn.microsoft.com/en-us/entra/identity-platform/v2-oauth2-auth-code-flow (login_hint)
  if (loginHint && !loginHint->empty()) query.emplace_back("login_hint", *loginHint);
  const auto callbackError = [&pkce](const std::string& callback) -> std::optional<MicrosoftClientError> {
    const auto items = queryItems(callback);
    const auto state = items.find("state");
    if (state == items.end() || state->second != pkce.state) return MicrosoftClientError::other("state mismatch");
    if (const auto r = readCallbackRefusal(callback)) {
      const auto sub = items.find("error_subcode");
      return mapError(*r, sub == items.end() ? std::string() : ascii_lower(sub->second), true);
    }
    const auto code = items.find("code");
    if (code == items.end() || code->second.empty()) return MicrosoftClientError::other("no authorization code");
    return std::nullopt;
  };
  (*wait)->setAnswer([&callbackError](const std::string& callback) -> std::optional<std::string> {
    if (const auto e = callbackError(callback)) return pageText(*e);
    return std::nullopt;
  });
  auto callback = (*wait)->authorize(withQuery(endpoint("authorize"), query));
  if (!callback) {
    if (callback.error().kind == SignInError::Kind::canceled) return std::unexpected(MicrosoftClientError::of(MK::userCanceled));
    return std::unexpected(MicrosoftClientError::other("no window to present sign-in"));
  }
  wait->reset();
  if (auto e = callbackError(*callback)) {
    if (const auto r = readCallbackRefusal(*callback); r && e->message != "state mismatch")
      logError(ports_.log.get(), kTokensCategory, "sign-in refused at the provider: {} AADSTS{} {}",
               {publicArg(r->code), publicArg(r->aadsts ? std::to_string(*r->aadsts) : "-"), privateArg(r->description)});
    return std::unexpected(std::move(*e));
  }
  const auto code = std::optional(queryItems(*callback).at("code"));

  net::FormFields form{{"client_id", config_.clientId},
                       {"grant_type", "authorization_code"},
                       {"code", *code},
                       {"redirect_uri", redirect},
                       {"code_verifier", pkce.verifier},
                       {"scope", joinSpaces(scopes)}};
  if (merged) form.emplace("claims", *merged);
  const auto answer = ports_.http->postForm(endpoint("token"), form, nullptr);
  if (!answer) return std::unexpected(MicrosoftClientError{MK::transport, std::nullopt, answer.error().message});
  std::optional<TokenResponse> tokens;
  if (answer->status == 200) tokens = decodeTokenResponse(answer->body);
  if (!tokens) return std::unexpected(refusalOf(*answer, true));
  if (!tokens->idToken) return std::unexpected(MicrosoftClientError::other("sign-in returned an unidentified account"));
  auto account = accountOf(*tokens->idToken, config_.clientId);
  if (!account) return std::unexpected(account.error());
  if (!tokens->refreshToken) return std::unexpected(MicrosoftClientError::other("no refresh token"));

  // Partial grants: every resource scope asked for, or at least mail access.
  std::vector<std::string> granted = tokens->scope ? splitSpaces(*tokens->scope) : scopes;
  std::vector<std::string> grantedLower;
  for (const auto& g : granted) grantedLower.push_back(ascii_lower(g));
  const bool allGranted = std::all_of(scopes.begin(), scopes.end(), [&](const std::string& s) {
    return isOpenIdScope(s) ||
           std::find(grantedLower.begin(), grantedLower.end(), ascii_lower(s)) != grantedLower.end();
  });
  const bool mail = std::any_of(grantedLower.begin(), grantedLower.end(), [](const std::string& g) {
    return g.size() >= 14 && g.compare(g.size() - 14, 14, "mail.readwrite") == 0;
  });
  if (!allGranted && !mail) return std::unexpected(MicrosoftClientError::of(MK::consentRequired));
  account->grantedScopes = std::move(granted);
  auto address = mailboxAddress(tokens->accessToken, account->username);
  if (!address) return std::unexpected(address.error());
  account->address = std::move(*address);

  if (auto written = ports_.store->write(storeKey(ProviderKind::graph, account->homeAccountId), *tokens->refreshToken);
      !written) {
    auto error = MicrosoftClientError::other("refresh token not saved: " + written.error().message);
    error.store = written.error();
    return std::unexpected(std::move(error));
  }
  return *account;
}

std::expected<MicrosoftToken, MicrosoftClientError> MicrosoftIdentityClient::acquireTokenSilently(
    const std::string& homeAccountId, const std::vector<std::string>& scopes, const std::optional<std::string>& claims,
    bool forceRefresh) {
  const std::string key = cacheKeyOf(homeAccountId, scopes);
  if (!forceRefresh && !claims) {
    if (const auto hit = shared_->cache.find(key, now_() + kRefreshMargin)) return MicrosoftToken{hit->token, hit->expires};
  }
  const std::string flight = key + '\x1e' + claims.value_or("");
  return shared_->flights.run(flight, [&] { return refresh(homeAccountId, key, claims); });
}

std::expected<MicrosoftToken, MicrosoftClientError> MicrosoftIdentityClient::refresh(
    const std::string& homeAccountId, const std::string& cacheKey, const std::optional<std::string>& claims) {
  // The service asked to wait: nothing is sent for the account before then.
  if (const auto left = shared_->holds.left(homeAccountId, now_())) {
    auto held = MicrosoftClientError::of(MK::throttled);
    held.retryAfter = *left;
    return std::unexpected(std::move(held));
  }
  const std::string storeKeyText = storeKey(ProviderKind::graph, homeAccountId);
  const auto stored = ports_.store->read(storeKeyText);
  if (!stored) {
    logError(ports_.log.get(), kTokensCategory, "refresh token unreadable: {}", {privateArg(stored.error().message)});
    return std::unexpected(MicrosoftClientError::refused({keyringReadText(stored.error()), false}));
  }
  if (!stored->has_value()) return std::unexpected(MicrosoftClientError::of(MK::accountNotFound));
  const std::string sent = **stored;
  // sign-in.conf lost the client id after the sign-in: said as what it is, where it is mended.
  if (config_.clientId.empty()) return std::unexpected(MicrosoftClientError::refused(missingClientId(ProviderKind::graph)));

  std::vector<std::string> scope = config_.tokenScopes;
  scope.emplace_back("offline_access");
  net::FormFields form{{"client_id", config_.clientId},
                       {"grant_type", "refresh_token"},
                       {"refresh_token", sent},
                       {"scope", joinSpaces(scope)}};
  if (const auto merged = mergeClaims(claims, config_.clientCapabilities)) form.emplace("claims", *merged);
  const auto answer = ports_.http->postForm(endpoint("token"), form, nullptr);
  if (!answer) return std::unexpected(MicrosoftClientError::unavailable("token request failed: " + answer.error().message));
  std::optional<TokenResponse> tokens;
  if (answer->status == 200) tokens = decodeTokenResponse(answer->body);
  if (!tokens) {
    shared_->cache.erase(cacheKey);
    auto refused = refusalOf(*answer, false);
    if (refused.kind == MK::throttled) shared_->holds.hold(homeAccountId, now_() + refused.retryAfter);
    return std::unexpected(std::move(refused));
  }
  saveRotated(*ports_.store, storeKeyText, sent, tokens->refreshToken, ports_.log.get(), kWrapperCategory);
  const WallTime expires = expiryAfter(now_(), tokens->expiresIn);
  shared_->cache.put(cacheKey, CachedToken{tokens->accessToken, expires});
  return MicrosoftToken{tokens->accessToken, expires};
}

std::expected<void, MicrosoftClientError> MicrosoftIdentityClient::removeAccount(const std::string& homeAccountId) {
  shared_->cache.eraseWithPrefix(homeAccountId + '\x1f');
  if (auto removed = ports_.store->remove(storeKey(ProviderKind::graph, homeAccountId)); !removed)
    return std::unexpected(MicrosoftClientError::other("keyring unavailable: " + removed.error().message));
  return {};
}

MicrosoftSignInClient::MicrosoftSignInClient(std::shared_ptr<MicrosoftIdentity> client,
                                             std::optional<SignInConfig> config,
                                             std::optional<std::string> adminConsentUrl)
    : client_(std::move(client)), config_(std::move(config)), adminConsentUrl_(std::move(adminConsentUrl)) {}

std::expected<SignedInAccount, SignInError> MicrosoftSignInClient::signIn(const std::optional<std::string>& claims,
                                                                         const std::optional<std::string>& loginHint) {
  const auto* ms = config_ ? std::get_if<MicrosoftSignInConfig>(&config_->value) : nullptr;
  if (!ms) return std::unexpected(SignInError::of(SignInError::Kind::microsoft, "no sign-in configuration"));
  if (ms->clientId.empty()) return std::unexpected(SignInError::of(SignInError::Kind::notSetUp));
  // An unreadable challenge is dropped: the sign-in goes on without claims.
  const std::optional<std::string> decoded = claims ? decodeClaimsChallenge(*claims) : std::nullopt;
  const auto signedIn = client_->signIn(ms->scopes, decoded, loginHint);
  if (!signedIn) {
    const auto& e = signedIn.error();
    if (e.store) return std::unexpected(fromStore(*e.store));
    switch (e.kind) {
      case MK::consentRequired:
        return std::unexpected(SignInError::of(SignInError::Kind::consentRequired,
                                               e.adminConsentUrl.value_or(adminConsentUrl_.value_or(""))));
      case MK::userCanceled: return std::unexpected(SignInError::of(SignInError::Kind::canceled));
      case MK::other: return std::unexpected(SignInError::of(SignInError::Kind::microsoft, e.message));
      case MK::refused: return std::unexpected(SignInError::refused({e.message, e.mendedBySignInConf}));
      case MK::transport: return std::unexpected(SignInError::of(SignInError::Kind::transport, e.message));
      case MK::interactionRequired:
        return std::unexpected(SignInError::of(SignInError::Kind::microsoft, "interaction required"));
      case MK::accountNotFound: return std::unexpected(SignInError::of(SignInError::Kind::microsoft, "account not found"));
      case MK::unavailable:
      case MK::throttled: return std::unexpected(SignInError::of(SignInError::Kind::microsoft, e.message));
    }
  }
  // The account is its stable identity (oid.tid) with the mailbox's address; the login name
  // (the user principal name) is kept beside it for the next sign-in's hint and the reply rules.
  const std::string& address = signedIn->address.empty() ? signedIn->username : signedIn->address;
  return SignedInAccount{signedIn->homeAccountId, address, signedIn->displayName, signedIn->grantedScopes,
                         signedIn->username};
}

std::expected<void, SignInError> MicrosoftSignInClient::forget(const std::string& providerAccount) {
  if (auto removed = client_->removeAccount(providerAccount); !removed)
    return std::unexpected(SignInError::of(SignInError::Kind::microsoft, removed.error().message));
  return {};
}

TokenResult MicrosoftTokenProvider::accessToken(TokenRequest request, std::stop_token) {
  std::optional<std::string> claims;
  if (request.claims) {
    claims = decodeClaimsChallenge(*request.claims);
    // No token meets a challenge that can't be read; a sign-in meets what it asks for.
    if (!claims) {
      logError(log_.get(), kTokensCategory, "unreadable claims challenge", {});
      return std::unexpected(authFailure(AuthError::InteractionRequired{std::string(kMicrosoftNewSignInText)}));
    }
  }
  const auto token = client_->acquireTokenSilently(request.providerAccount, request.scopes, claims, request.forceRefresh);
  if (token) return AccessToken{token->accessToken, unixMillis(token->expiresOn)};
  const auto& e = token.error();
  switch (e.kind) {
    case MK::consentRequired: return std::unexpected(authFailure(AuthError::ConsentRequired{e.adminConsentUrl}));
    // A refusal signing in again does not mend (a client id the directory does not know, an app
    // that is not a public client, a policy): its sentence is the account's state.
    case MK::refused:
      logError(log_.get(), kTokensCategory, "{}", {privateArg(e.message)});
      return std::unexpected(authFailure(AuthError::Refused{e.message}));
    case MK::other:
      logError(log_.get(), kTokensCategory, "{}", {privateArg(e.message)});
      return std::unexpected(authFailed("sign-in service error"));
    // No answer, or a 5xx: the sign-in service can't be reached.
    case MK::transport:
    case MK::unavailable:
      logError(log_.get(), kTokensCategory, "{}", {privateArg(e.message)});
      return std::unexpected(authFailure(AuthError::Unreachable{"sign-in service unavailable"}));
    case MK::throttled: return std::unexpected(throttledFor(e.retryAfter));
    case MK::interactionRequired:
    case MK::userCanceled:
      return std::unexpected(authFailure(AuthError::InteractionRequired{
          e.message.empty() ? std::nullopt : std::optional<std::string>(e.message)}));
    case MK::accountNotFound: return std::unexpected(authFailure(AuthError::NotSignedIn{}));
  }
  return std::unexpected(authFailed("token request failed"));
}

}  // namespace velmorant::signin
