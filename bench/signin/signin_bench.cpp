// The sign-in's benchmarks: a token-cache hit under concurrent callers (with its latency
// percentiles), a token refresh against the fake Google-like service over loopback HTTPS, and a
// Secret Service read (run it under app/signin/tests/keychain/run_with_keyring.sh; without a
// session bus it is skipped). A program of its own: it needs a QCoreApplication.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "support/fakes.hpp"
#include "velmorant/modules/program_module.hpp"
#include "velmorant/signin/keychain_refresh_token_store.hpp"
#include "velmorant/signin/keyring_module.hpp"
#include "velmorant/signin/oauth_token_provider.hpp"

namespace velmorant::signin {
namespace {

class AnswerOnce final : public OAuthHttp {
 public:
  std::expected<net::Response, net::TransportError> postForm(const std::string&, const net::FormFields&,
                                                             net::Cancellation*) override {
    return net::Response{200, R"({"access_token":"at-bench","expires_in":3600,"scope":"mail"})"};
  }
  std::expected<net::Response, net::TransportError> getAuthorized(const std::string&, const std::string&) override {
    return net::Response{404, {}};
  }
};

OAuthConfig benchConfig(const std::string& tokenUrl) {
  OAuthConfig c;
  c.clientId = fakes::FakeGoogle::kClientId;
  c.tokenUrl = tokenUrl;
  c.scopes = {fakes::FakeGoogle::kScope};
  c.requiredScopes = {fakes::FakeGoogle::kScope};
  return c;
}

// Shared by the threads of one run: a provider whose cache holds 64 accounts.
std::shared_ptr<OAuthTokenProvider> warmProvider() {
  static std::shared_ptr<OAuthTokenProvider> provider = [] {
    auto store = std::make_shared<fakes::MemoryStore>();
    OAuthConfig c = benchConfig("https://unused.example/token");
    c.scopes = {"mail"};
    c.requiredScopes = {"mail"};
    auto p = std::make_shared<OAuthTokenProvider>(ProviderKind::gmail, c, std::make_shared<AnswerOnce>(), store,
                                                  [] { return std::chrono::system_clock::now(); });
    for (int i = 0; i < 64; ++i) {
      const std::string account = "person" + std::to_string(i) + "@example.com";
      store->put("gmail:" + account, "rt");
      TokenRequest r;
      r.providerAccount = account;
      (void)p->accessToken(r);
    }
    return p;
  }();
  return provider;
}

void BM_TokenCacheHit(benchmark::State& state) {
  auto provider = warmProvider();
  TokenRequest request;
  request.provider = ProviderKind::gmail;
  request.providerAccount = "person" + std::to_string(state.thread_index() % 64) + "@example.com";
  request.scopes = {"mail"};
  std::vector<std::int64_t> samples;
  samples.reserve(1 << 20);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto token = provider->accessToken(request);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(token);
    if (samples.size() < samples.capacity()) samples.push_back((end - start).count());
  }
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    state.counters["p50_ns"] = benchmark::Counter(static_cast<double>(samples[samples.size() / 2]),
                                                  benchmark::Counter::kAvgThreads);
    state.counters["p99_ns"] = benchmark::Counter(static_cast<double>(samples[samples.size() * 99 / 100]),
                                                  benchmark::Counter::kAvgThreads);
    state.counters["p999_ns"] = benchmark::Counter(static_cast<double>(samples[samples.size() * 999 / 1000]),
                                                   benchmark::Counter::kAvgThreads);
  }
}
BENCHMARK(BM_TokenCacheHit)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_RefreshOverLoopback(benchmark::State& state) {
  fakes::FakeGoogle google;
  google.acceptRefreshToken("rt-bench");
  auto store = std::make_shared<fakes::MemoryStore>();
  store->put("gmail:person@example.com", "rt-bench");
  OAuthTokenProvider provider(ProviderKind::gmail, benchConfig(google.base() + "/token"),
                              std::make_shared<CurlOAuthHttp>(net::Settings{google.caFile()}), store,
                              [] { return std::chrono::system_clock::now(); });
  TokenRequest request;
  request.providerAccount = "person@example.com";
  request.forceRefresh = true;
  for (auto _ : state) {
    auto token = provider.accessToken(request);
    if (!token) state.SkipWithError("refresh failed");
    benchmark::DoNotOptimize(token);
  }
}
BENCHMARK(BM_RefreshOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SecretServiceRead(benchmark::State& state) {
  if (!std::getenv("VELMORANT_IN_KEYRING_SESSION")) {
    state.SkipWithError("run under app/signin/tests/keychain/run_with_keyring.sh");
    return;
  }
  KeychainRefreshTokenStore store("co.tevrin.velmorant.oauth.bench");
  if (!store.write("gmail:bench@example.com", "rt-bench-value").has_value()) {
    state.SkipWithError("keyring not writable");
    return;
  }
  for (auto _ : state) {
    auto token = store.read("gmail:bench@example.com");
    if (!token || !token->has_value()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(token);
  }
  (void)store.remove("gmail:bench@example.com");
}
BENCHMARK(BM_SecretServiceRead)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace velmorant::signin

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  velmorant::signin::keyringModule().useFile(QStringLiteral(VELMORANT_KEYRING_MODULE));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
