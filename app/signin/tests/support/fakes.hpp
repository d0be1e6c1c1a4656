// Test doubles of the sign-in: an in-memory refresh-token store, a recording log, a scripted HTTP
// port, a browser that follows the authorize redirect to the loopback listener, and in-process
// identity services (Google-like and Microsoft-like) on the HTTPS test server.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "velmorant/signin/log.hpp"
#include "velmorant/signin/ports.hpp"
#include "velmorant/testing/https_server.hpp"

namespace velmorant::signin::fakes {

class MemoryStore final : public RefreshTokenStore {
 public:
  std::expected<std::optional<std::string>, StoreError> read(const std::string& key) override;
  std::expected<void, StoreError> write(const std::string& key, const std::string& token) override;
  std::expected<void, StoreError> remove(const std::string& key) override;

  void put(const std::string& key, const std::string& token);
  [[nodiscard]] std::optional<std::string> get(const std::string& key) const;
  [[nodiscard]] std::map<std::string, std::string> items() const;

  std::atomic<bool> failReads{false};
  std::atomic<bool> failWrites{false};
  std::atomic<bool> failRemoves{false};
  std::atomic<bool> locked{false};  // failures say the keyring is locked, not missing
  std::atomic<int> reads{0};
  // Runs after every read has been answered (a sign-in or sign-out landing meanwhile).
  std::function<void(int readNumber)> afterRead;

 private:
  mutable std::mutex mutex_;
  [[nodiscard]] StoreError failure() const;
  std::map<std::string, std::string> items_;
};

class RecordingLog final : public LogPort {
 public:
  void write(const LogRecord& record) override;
  [[nodiscard]] std::vector<LogRecord> records() const;
  [[nodiscard]] std::vector<std::string> texts() const;
  // Every message and argument value, private ones too.
  [[nodiscard]] std::string everything() const;

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

// The core's account calls over no accounts: every sign-in is a new account, 1, 2, ...
class NoAccounts final : public bindings::AccountsProtocol {
 public:
  std::expected<std::vector<AccountInfo>, CoreFailure> accounts() override { return std::vector<AccountInfo>{}; }
  std::expected<std::int64_t, CoreFailure> addAccount(ProviderKind, const SignedInAccount&, AccountColour) override {
    return ++added;
  }
  std::expected<AccountColour, CoreFailure> nextAccountColour() override { return AccountColour::teal; }
  std::expected<std::optional<std::string>, CoreFailure> signInClaims(std::int64_t) override { return std::nullopt; }
  std::expected<bool, CoreFailure> signInMatches(std::int64_t, ProviderKind, const SignedInAccount&) override {
    return false;
  }
  std::expected<void, CoreFailure> signOut(std::int64_t) override { return {}; }
  std::expected<void, CoreFailure> removeAccount(std::int64_t, bool) override { return {}; }
  std::int64_t added = 0;
};

// An HTTP port answered by a function.
class ScriptedHttp final : public OAuthHttp {
 public:
  using Handler = std::function<std::expected<net::Response, net::TransportError>(const std::string& url,
                                                                                  const net::FormFields& fields)>;
  explicit ScriptedHttp(Handler handler) : handler_(std::move(handler)) {}
  std::expected<net::Response, net::TransportError> postForm(const std::string& url, const net::FormFields& fields,
                                                             net::Cancellation* cancellation) override;
  std::expected<net::Response, net::TransportError> getAuthorized(const std::string& url,
                                                                  const std::string& token) override;
  std::atomic<int> calls{0};

 private:
  Handler handler_;
};

// Opens the authorize address as a browser would, on a thread of its own: fetches it without
// following the redirect, then requests the Location it got (the loopback listener).
class TestBrowser {
 public:
  explicit TestBrowser(std::string caFile) : caFile_(std::move(caFile)) {}
  ~TestBrowser();
  bool open(const std::string& url);
  // Waits for the browser's work to end.
  void settle();

  struct Visit {
    std::string authorizeUrl;
    long authorizeStatus = 0;
    std::string location;
    long callbackStatus = 0;
    std::string callbackBody;
  };
  [[nodiscard]] std::vector<Visit> visits() const;
  std::atomic<bool> refuse{false};  // the desktop could not open the address
  // Runs before the Location is requested (stray requests to the listener).
  std::function<void(const std::string& location)> beforeCallback;

 private:
  std::string caFile_;
  mutable std::mutex mutex_;
  std::vector<Visit> visits_;
  std::vector<std::thread> threads_;
};

// A GET (or another method) to a plain http address, as a browser or a stray program would send it.
struct PlainAnswer {
  long status = 0;
  std::string body;
  std::string location;
};
[[nodiscard]] PlainAnswer plainRequest(const std::string& url, const std::string& method = "GET",
                                       const std::string& caFile = {}, std::size_t extraHeaderBytes = 0);

// The form fields of an x-www-form-urlencoded body.
[[nodiscard]] std::map<std::string, std::string> parseForm(const std::string& body);

// A Google-like identity service: authorize, token, profile, revoke.
class FakeGoogle {
 public:
  FakeGoogle();
  ~FakeGoogle();

  [[nodiscard]] std::string base() const { return server_.base_url(); }
  [[nodiscard]] const std::string& caFile() const { return server_.ca_file(); }
  [[nodiscard]] SignInConfig config() const;
  static constexpr const char* kClientId = "client-1.example";
  static constexpr const char* kScope = "https://www.googleapis.com/auth/gmail.modify";

  // What the service does (set before the request).
  struct Behaviour {
    std::optional<std::string> callbackError;  // the authorize redirect carries error=...
    bool wrongState = false;
    bool omitState = false;
    bool omitCode = false;
    bool twoCodes = false;
    std::optional<std::pair<int, std::string>> exchangeAnswer;  // replaces the token answer
    std::optional<std::string> grantedScope;                    // absent: the scope as asked
    bool omitScope = false;
    bool issueRefreshToken = true;
    bool rotateOnRefresh = false;
    std::string profileAddress = "  Person@Example.COM\t";
    std::optional<std::pair<int, std::string>> profileAnswer;
    std::optional<std::pair<int, std::string>> refreshAnswer;
    std::optional<std::pair<int, std::string>> revokeAnswer;
    std::chrono::milliseconds revokeDelay{0};
    std::chrono::milliseconds refreshDelay{0};
    std::optional<double> expiresIn = 3600;
    // A Desktop client: its token requests must carry this secret.
    std::optional<std::string> clientSecret;
  };
  Behaviour behaviour;

  // Makes `token` a refresh token the service accepts.
  void acceptRefreshToken(const std::string& token);
  [[nodiscard]] int refreshRequests() const { return refreshRequests_.load(); }
  [[nodiscard]] int exchangeRequests() const { return exchangeRequests_.load(); }
  [[nodiscard]] std::vector<std::string> revoked() const;
  [[nodiscard]] std::vector<std::string> authorizeTargets() const;
  [[nodiscard]] std::vector<std::map<std::string, std::string>> tokenForms() const;
  std::atomic<int> revokeAnswered{0};

 private:
  struct Grant {
    std::string challenge;
    std::string redirect;
  };
  testing::HttpsServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, Grant> codes_;
  std::set<std::string> refreshTokens_;
  std::set<std::string> accessTokens_;
  std::vector<std::string> revoked_;
  std::vector<std::string> authorizeTargets_;
  std::vector<std::map<std::string, std::string>> tokenForms_;
  std::atomic<int> refreshRequests_{0};
  std::atomic<int> exchangeRequests_{0};
  int serial_ = 0;
};

// A Microsoft-like identity platform (v2.0 authorize and token endpoints under one authority).
class FakeMicrosoft {
 public:
  FakeMicrosoft();
  ~FakeMicrosoft();

  [[nodiscard]] std::string authority() const { return server_.base_url() + "/common"; }
  [[nodiscard]] const std::string& caFile() const { return server_.ca_file(); }
  [[nodiscard]] SignInConfig config() const;
  static constexpr const char* kClientId = "ms-client-1";

  struct Behaviour {
    std::optional<std::string> callbackError;
    std::optional<std::string> callbackDescription;  // with callbackError
    std::optional<std::string> grantedScope;  // absent: the resource scopes asked for
    std::optional<std::pair<int, std::string>> tokenAnswer;  // replaces every token answer
    std::string oid = "0000-oid";
    std::string tid = "9999-tid";
    std::string username = "Person@Contoso.Example";
    std::optional<std::string> name = std::string("Pat Person");
    std::optional<std::string> audience;  // absent: the client id
    bool rotateOnRefresh = true;
    std::optional<std::pair<int, std::string>> refreshAnswer;
    // Sent as Retry-After with `refreshAnswer` (Entra's throttling answers 429 with one,
    // https://learn.microsoft.com/en-us/entra/msal/dotnet/advanced/client-and-server-throttling).
    std::optional<std::string> retryAfter;
  };
  Behaviour behaviour;

  [[nodiscard]] int tokenRequests() const { return tokenRequests_.load(); }
  [[nodiscard]] std::vector<std::map<std::string, std::string>> tokenForms() const;
  [[nodiscard]] std::vector<std::map<std::string, std::string>> authorizeQueries() const;
  void acceptRefreshToken(const std::string& token);

 private:
  struct Grant {
    std::string challenge;
    std::string redirect;
    std::string scope;
  };
  testing::HttpsServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, Grant> codes_;
  std::set<std::string> refreshTokens_;
  std::vector<std::map<std::string, std::string>> tokenForms_;
  std::vector<std::map<std::string, std::string>> authorizeQueries_;
  std::atomic<int> tokenRequests_{0};
  int serial_ = 0;
};

// An unsigned test ID token (header.payload.) with the given payload.
[[nodiscard]] std::string unsignedIdToken(const std::string& payloadJson);

}  // namespace velmorant::signin::fakes
