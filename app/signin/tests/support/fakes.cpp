#include "support/fakes.hpp"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "velmorant/signin/pkce.hpp"

namespace velmorant::signin::fakes {

using nlohmann::json;

// ---- MemoryStore

StoreError MemoryStore::failure() const {
  if (locked) return StoreError{5, "keyring locked", StoreError::Kind::locked};
  return StoreError{7, "no keyring", StoreError::Kind::unavailable};
}

std::expected<std::optional<std::string>, StoreError> MemoryStore::read(const std::string& key) {
  const int n = ++reads;
  std::expected<std::optional<std::string>, StoreError> result;
  if (failReads) {
    result = std::unexpected(failure());
  } else {
    std::lock_guard lock(mutex_);
    const auto it = items_.find(key);
    result = it == items_.end() ? std::nullopt : std::optional(it->second);
  }
  if (afterRead) afterRead(n);
  return result;
}

std::expected<void, StoreError> MemoryStore::write(const std::string& key, const std::string& token) {
  if (failWrites) return std::unexpected(failure());
  put(key, token);
  return {};
}

std::expected<void, StoreError> MemoryStore::remove(const std::string& key) {
  if (failRemoves) return std::unexpected(failure());
  std::lock_guard lock(mutex_);
  items_.erase(key);
  return {};
}

void MemoryStore::put(const std::string& key, const std::string& token) {
  std::lock_guard lock(mutex_);
  items_[key] = token;
}

std::optional<std::string> MemoryStore::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = items_.find(key);
  return it == items_.end() ? std::nullopt : std::optional(it->second);
}

std::map<std::string, std::string> MemoryStore::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

// ---- RecordingLog

void RecordingLog::write(const LogRecord& record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
}

std::vector<LogRecord> RecordingLog::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> RecordingLog::texts() const {
  std::vector<std::string> out;
  for (const auto& r : records()) out.push_back(r.category + ": " + r.text());
  return out;
}

std::string RecordingLog::everything() const {
  std::string out;
  for (const auto& r : records()) {
    out += r.message + "\n";
    for (const auto& a : r.arguments) out += a.value + "\n";
  }
  return out;
}

// ---- ScriptedHttp

std::expected<net::Response, net::TransportError> ScriptedHttp::postForm(const std::string& url,
                                                                          const net::FormFields& fields,
                                                                          net::Cancellation*) {
  ++calls;
  return handler_(url, fields);
}

std::expected<net::Response, net::TransportError> ScriptedHttp::getAuthorized(const std::string& url,
                                                                              const std::string& token) {
  ++calls;
  return handler_(url, {{"bearer", token}});
}

// ---- plain requests and the browser

namespace {

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

PlainAnswer plainRequest(const std::string& url, const std::string& method, const std::string& caFile,
                         std::size_t extraHeaderBytes) {
  PlainAnswer answer;
  CURL* e = curl_easy_init();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 10'000L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, static_cast<void*>(&answer.body));
  if (!caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, caFile.c_str());
  if (method != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_slist* headers = nullptr;
  const std::string big = "X-Filler: " + std::string(extraHeaderBytes, 'a');
  if (extraHeaderBytes > 0) headers = curl_slist_append(headers, big.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  if (curl_easy_perform(e) == CURLE_OK) {
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &answer.status);
    char* location = nullptr;
    curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
    if (location) answer.location = location;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(e);
  return answer;
}

TestBrowser::~TestBrowser() { settle(); }

bool TestBrowser::open(const std::string& url) {
  if (refuse) return false;
  std::lock_guard lock(mutex_);
  threads_.emplace_back([this, url] {
    Visit visit;
    visit.authorizeUrl = url;
    const auto first = plainRequest(url, "GET", caFile_);
    visit.authorizeStatus = first.status;
    visit.location = first.location;
    if (!first.location.empty()) {
      if (beforeCallback) beforeCallback(first.location);
      const auto second = plainRequest(first.location);
      visit.callbackStatus = second.status;
      visit.callbackBody = second.body;
    }
    std::lock_guard lock(mutex_);
    visits_.push_back(std::move(visit));
  });
  return true;
}

void TestBrowser::settle() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

std::vector<TestBrowser::Visit> TestBrowser::visits() const {
  std::lock_guard lock(mutex_);
  return visits_;
}

std::map<std::string, std::string> parseForm(const std::string& body) {
  return queryItems("https://x/?" + body);
}

std::string unsignedIdToken(const std::string& payloadJson) {
  const std::string header = R"({"alg":"none","typ":"JWT"})";
  const auto enc = [](const std::string& s) {
    return base64Url({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  };
  return enc(header) + "." + enc(payloadJson) + ".";
}

namespace {

void answerJson(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

std::string bearer(const httplib::Request& req) {
  const auto h = req.get_header_value("Authorization");
  return h.rfind("Bearer ", 0) == 0 ? h.substr(7) : std::string{};
}

}  // namespace

// ---- FakeGoogle

FakeGoogle::FakeGoogle() {
  auto& r = server_.routes();
  // Answers go out at once rather than behind the client's delayed acknowledgement.
  r.set_tcp_nodelay(true);
  r.Get("/o/oauth2/v2/auth", [this](const httplib::Request& req, httplib::Response& res) {
    const auto q = queryItems("https://x" + req.target);
    std::lock_guard lock(mutex_);
    authorizeTargets_.push_back(req.target);
    const auto get = [&](const char* n) { return q.contains(n) ? q.at(n) : std::string{}; };
    const std::string redirect = get("redirect_uri");
    if (get("client_id") != kClientId || get("response_type") != "code" || get("code_challenge_method") != "S256" ||
        get("code_challenge").size() != 43 || redirect.rfind("http://127.0.0.1:", 0) != 0) {
      answerJson(res, 400, R"({"error":"invalid_request"})");
      return;
    }
    std::string location = redirect + "?";
    std::string state = behaviour.wrongState ? "not-" + get("state") : get("state");
    if (behaviour.callbackError) {
      location += "error=" + *behaviour.callbackError;
    } else if (!behaviour.omitCode) {
      const std::string code = "code-" + std::to_string(++serial_);
      codes_[code] = Grant{get("code_challenge"), redirect};
      location += "code=" + code;
      if (behaviour.twoCodes) location += "&code=second";
    }
    if (!behaviour.omitState) location += "&state=" + state;
    res.set_redirect(location);
  });
  r.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
    const auto form = parseForm(req.body);
    const auto get = [&](const char* n) { return form.contains(n) ? form.at(n) : std::string{}; };
    std::unique_lock lock(mutex_);
    tokenForms_.push_back(form);
    if (get("client_id") != kClientId)
      return answerJson(res, 401, R"({"error":"invalid_client","error_description":"The OAuth client was not found."})");
    // https://developers.google.com/identity/protocols/oauth2/native-app: a Desktop client's token
    // requests carry its secret; Google refuses them without it and with a wrong one.
    if (behaviour.clientSecret) {
      if (!form.contains("client_secret"))
        return answerJson(res, 400, R"({"error":"invalid_request","error_description":"client_secret is missing."})");
      if (form.at("client_secret") != *behaviour.clientSecret)
        return answerJson(res, 401, R"({"error":"invalid_client","error_description":"Unauthorized"})");
    }
    const auto tokenAnswer = [&](bool withRefresh) {
      json j;
      const std::string access = "at-" + std::to_string(++serial_);
      accessTokens_.insert(access);
      j["access_token"] = access;
      j["token_type"] = "Bearer";
      if (behaviour.expiresIn) j["expires_in"] = *behaviour.expiresIn;
      if (!behaviour.omitScope) j["scope"] = behaviour.grantedScope.value_or(kScope);
      if (withRefresh) {
        const std::string refresh = "rt-" + std::to_string(++serial_);
        refreshTokens_.insert(refresh);
        j["refresh_token"] = refresh;
      }
      answerJson(res, 200, j.dump());
    };
    if (get("grant_type") == "authorization_code") {
      ++exchangeRequests_;
      if (behaviour.exchangeAnswer) return answerJson(res, behaviour.exchangeAnswer->first, behaviour.exchangeAnswer->second);
      const auto it = codes_.find(get("code"));
      if (it == codes_.end() || it->second.redirect != get("redirect_uri") ||
          pkceChallenge(get("code_verifier")) != it->second.challenge)
        return answerJson(res, 400, R"({"error":"invalid_grant"})");
      codes_.erase(it);
      return tokenAnswer(behaviour.issueRefreshToken);
    }
    if (get("grant_type") == "refresh_token") {
      ++refreshRequests_;
      const auto delay = behaviour.refreshDelay;
      lock.unlock();
      std::this_thread::sleep_for(delay);
      lock.lock();
      if (behaviour.refreshAnswer) return answerJson(res, behaviour.refreshAnswer->first, behaviour.refreshAnswer->second);
      if (!refreshTokens_.contains(get("refresh_token"))) return answerJson(res, 400, R"({"error":"invalid_grant"})");
      if (behaviour.rotateOnRefresh) refreshTokens_.erase(get("refresh_token"));
      return tokenAnswer(behaviour.rotateOnRefresh);
    }
    answerJson(res, 400, R"({"error":"unsupported_grant_type"})");
  });
  r.Get("/gmail/v1/users/me/profile", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    if (!accessTokens_.contains(bearer(req))) return answerJson(res, 401, R"({"error":{"code":401}})");
    if (behaviour.profileAnswer) return answerJson(res, behaviour.profileAnswer->first, behaviour.profileAnswer->second);
    answerJson(res, 200, json{{"emailAddress", behaviour.profileAddress}, {"messagesTotal", 3}}.dump());
  });
  r.Post("/revoke", [this](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex_);
    const auto delay = behaviour.revokeDelay;
    const auto answer = behaviour.revokeAnswer;
    revoked_.push_back(parseForm(req.body)["token"]);
    lock.unlock();
    std::this_thread::sleep_for(delay);
    ++revokeAnswered;
    if (answer) return answerJson(res, answer->first, answer->second);
    answerJson(res, 200, "{}");
  });
  server_.start();
}

FakeGoogle::~FakeGoogle() { server_.stop(); }

SignInConfig FakeGoogle::config() const {
  OAuthPkceConfig c;
  c.clientId = kClientId;
  c.authorizeUrl = base() + "/o/oauth2/v2/auth";
  c.tokenUrl = base() + "/token";
  c.scopes = {kScope};
  c.requiredScopes = {kScope};
  c.redirectUri = "http://127.0.0.1:{port}/oauth2redirect";
  c.callbackScheme = "http";
  c.profileUrl = base() + "/gmail/v1/users/me/profile";
  c.profileAddressField = "emailAddress";
  c.missingScopeReasons = {"insufficientPermissions", "ACCESS_TOKEN_SCOPE_INSUFFICIENT"};
  c.revokeUrl = base() + "/revoke";
  return SignInConfig{std::move(c)};
}

void FakeGoogle::acceptRefreshToken(const std::string& token) {
  std::lock_guard lock(mutex_);
  refreshTokens_.insert(token);
}

std::vector<std::string> FakeGoogle::revoked() const {
  std::lock_guard lock(mutex_);
  return revoked_;
}

std::vector<std::string> FakeGoogle::authorizeTargets() const {
  std::lock_guard lock(mutex_);
  return authorizeTargets_;
}

std::vector<std::map<std::string, std::string>> FakeGoogle::tokenForms() const {
  std::lock_guard lock(mutex_);
  return tokenForms_;
}

// ---- FakeMicrosoft

namespace {

const std::vector<std::string> kMsScopes = {"Mail.ReadWrite", "Mail.Send", "User.Read", "offline_access", "openid",
                                            "profile"};
const std::vector<std::string> kMsTokenScopes = {"Mail.ReadWrite", "Mail.Send", "User.Read"};

std::string resourceScopes(const std::string& asked) {
  std::string out;
  std::size_t i = 0;
  while (i <= asked.size()) {
    const auto next = asked.find(' ', i);
    const auto s = asked.substr(i, next == std::string::npos ? std::string::npos : next - i);
    if (!s.empty() && s != "offline_access" && s != "openid" && s != "profile") out += (out.empty() ? "" : " ") + s;
    if (next == std::string::npos) break;
    i = next + 1;
  }
  return out;
}

}  // namespace

FakeMicrosoft::FakeMicrosoft() {
  auto& r = server_.routes();
  r.set_tcp_nodelay(true);
  r.Get("/common/oauth2/v2.0/authorize", [this](const httplib::Request& req, httplib::Response& res) {
    const auto q = queryItems("https://x" + req.target);
    const auto get = [&](const char* n) { return q.contains(n) ? q.at(n) : std::string{}; };
    std::lock_guard lock(mutex_);
    authorizeQueries_.push_back(q);
    const std::string redirect = get("redirect_uri");
    // The registration takes http://localhost, any port
    // (https://learn.microsoft.com/en-us/entra/identity-platform/reply-url).
    if (get("client_id") != kClientId || get("code_challenge_method") != "S256" ||
        redirect.rfind("http://localhost:", 0) != 0)
      return answerJson(res, 400, R"({"error":"invalid_request"})");
    std::string location = redirect + "?";
    if (behaviour.callbackError) {
      location += "error=" + *behaviour.callbackError;
      // https://learn.microsoft.com/en-us/entra/identity-platform/v2-oauth2-auth-code-flow: the
      // error response carries error_description, which starts with the AADSTS number.
      if (behaviour.callbackDescription) location += "&error_description=" + queryEncode(*behaviour.callbackDescription);
    } else {
      const std::string code = "mcode-" + std::to_string(++serial_);
      codes_[code] = Grant{get("code_challenge"), redirect, get("scope")};
      location += "code=" + code;
    }
    location += "&state=" + get("state");
    res.set_redirect(location);
  });
  r.Post("/common/oauth2/v2.0/token", [this](const httplib::Request& req, httplib::Response& res) {
    const auto form = parseForm(req.body);
    const auto get = [&](const char* n) { return form.contains(n) ? form.at(n) : std::string{}; };
    std::lock_guard lock(mutex_);
    ++tokenRequests_;
    tokenForms_.push_back(form);
    if (behaviour.tokenAnswer) return answerJson(res, behaviour.tokenAnswer->first, behaviour.tokenAnswer->second);
    if (get("client_id") != kClientId) return answerJson(res, 400, R"({"error":"invalid_client"})");
    const auto tokens = [&](const std::string& scope, bool withIdToken) {
      json j;
      j["token_type"] = "Bearer";
      j["access_token"] = "mat-" + std::to_string(++serial_);
      j["expires_in"] = 3599;
      j["scope"] = behaviour.grantedScope.value_or(resourceScopes(scope));
      const std::string refresh = "mrt-" + std::to_string(++serial_);
      refreshTokens_.insert(refresh);
      j["refresh_token"] = refresh;
      if (withIdToken) {
        json payload{{"aud", behaviour.audience.value_or(kClientId)},
                     {"oid", behaviour.oid},
                     {"tid", behaviour.tid},
                     {"preferred_username", behaviour.username}};
        if (behaviour.name) payload["name"] = *behaviour.name;
        j["id_token"] = unsignedIdToken(payload.dump());
      }
      answerJson(res, 200, j.dump());
    };
    if (get("grant_type") == "authorization_code") {
      const auto it = codes_.find(get("code"));
      if (it == codes_.end() || it->second.redirect != get("redirect_uri") ||
          pkceChallenge(get("code_verifier")) != it->second.challenge)
        return answerJson(res, 400, R"({"error":"invalid_grant","error_codes":[70000]})");
      const std::string scope = it->second.scope;
      codes_.erase(it);
      return tokens(scope, true);
    }
    if (get("grant_type") == "refresh_token") {
      if (behaviour.refreshAnswer) {
        if (behaviour.retryAfter) res.set_header("Retry-After", *behaviour.retryAfter);
        return answerJson(res, behaviour.refreshAnswer->first, behaviour.refreshAnswer->second);
      }
      if (!refreshTokens_.contains(get("refresh_token")) || get("scope").find("offline_access") == std::string::npos)
        return answerJson(res, 400, R"({"error":"invalid_grant","error_codes":[70000]})");
      if (behaviour.rotateOnRefresh) refreshTokens_.erase(get("refresh_token"));
      return tokens(get("scope"), false);
    }
    answerJson(res, 400, R"({"error":"unsupported_grant_type"})");
  });
  server_.start();
}

FakeMicrosoft::~FakeMicrosoft() { server_.stop(); }

SignInConfig FakeMicrosoft::config() const {
  return SignInConfig{MicrosoftSignInConfig{kClientId, authority(), kMsScopes, kMsTokenScopes, {"CP1"}}};
}

std::vector<std::map<std::string, std::string>> FakeMicrosoft::tokenForms() const {
  std::lock_guard lock(mutex_);
  return tokenForms_;
}

std::vector<std::map<std::string, std::string>> FakeMicrosoft::authorizeQueries() const {
  std::lock_guard lock(mutex_);
  return authorizeQueries_;
}

void FakeMicrosoft::acceptRefreshToken(const std::string& token) {
  std::lock_guard lock(mutex_);
  refreshTokens_.insert(token);
}

}  // namespace velmorant::signin::fakes
