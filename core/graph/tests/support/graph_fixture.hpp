// Shared pieces of the Graph provider's tests: a clock the tests drive, a scripted token port,
// and a provider over the in-process fake service.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "support/fake_graph.hpp"
#include "velmorant/core/ports.hpp"
#include "velmorant/graph/graph_provider.hpp"
#include "velmorant/graph/settings.hpp"
#include "velmorant/testing/provider_contract.hpp"

namespace velmorant::graph::testing {

inline constexpr std::string_view kRoot = "https://127.0.0.1:4443/v1.0";
inline constexpr std::string_view kUploadBase = "https://127.0.0.1:4443/upload";

// Monotonic time that moves only when something waits on it; every wait is recorded.
class TestClock final : public MonotonicClock {
 public:
  time_point now() const override {
    std::lock_guard lock(mutex_);
    return start_ + offset_;
  }
  std::chrono::nanoseconds wait_for(std::chrono::nanoseconds delay) override {
    std::lock_guard lock(mutex_);
    if (delay > std::chrono::nanoseconds(0)) {
      offset_ += delay;
      waits_.push_back(delay);
    }
    return std::chrono::nanoseconds(0);
  }
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    offset_ += d;
  }
  std::vector<std::chrono::nanoseconds> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  mutable std::mutex mutex_;
  time_point start_ = std::chrono::steady_clock::now();
  std::chrono::nanoseconds offset_{0};
  std::vector<std::chrono::nanoseconds> waits_;
};

class FixedWallClock final : public WallClock {
 public:
  explicit FixedWallClock(std::int64_t ms) : ms_(ms) {}
  std::int64_t now_ms() const override { return ms_; }

 private:
  std::int64_t ms_;
};

// Gives "token-1", "token-2", ... and records every request; scripted failures come first.
class ScriptedTokens final : public TokenProvider {
 public:
  Awaitable<std::expected<AccessToken, AuthError>> access_token(TokenRequest request) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (!failures_.empty()) {
      AuthError e = failures_.front();
      failures_.pop_front();
      co_return std::unexpected(std::move(e));
    }
    co_return AccessToken{"token-" + std::to_string(requests_.size()), 0};
  }
  void fail_next(AuthError e) {
    std::lock_guard lock(mutex_);
    failures_.push_back(std::move(e));
  }
  std::vector<TokenRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<TokenRequest> requests_;
  std::deque<AuthError> failures_;
};

inline const std::vector<std::string>& all_grants() {
  static const std::vector<std::string> grants = {"Mail.ReadWrite", "Mail.Send", "MailboxSettings.ReadWrite",
                                                  "User.Read", "User.ReadBasic.All"};
  return grants;
}

// Settings that point at the fake, with a test clock and back-off draws of zero.
inline Settings test_settings(std::shared_ptr<TestClock> clock) {
  Settings s;
  s.service_root = std::string(kRoot);
  s.upload_hosts = {"127.0.0.1:4443"};
  s.monotonic = std::move(clock);
  s.random = [] { return 0U; };
  return s;
}

struct Harness {
  std::shared_ptr<FakeGraph> graph = std::make_shared<FakeGraph>(std::string(kRoot), std::string(kUploadBase));
  std::shared_ptr<InProcessTransport> transport = std::make_shared<InProcessTransport>(graph);
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
  std::shared_ptr<ScriptedTokens> tokens = std::make_shared<ScriptedTokens>();
  std::shared_ptr<Provider> provider;

  explicit Harness(std::vector<std::string> grants = all_grants(), bool load_standard = true) {
    const auto box = contract::standard_mailbox();
    if (load_standard) graph->load(box);
    provider = make_provider(GraphAccount{7, "me@example.org", std::move(grants)}, tokens,
                             std::make_shared<FixedWallClock>(box.now_ms), test_settings(clock), transport);
  }
};

using contract::run;

}  // namespace velmorant::graph::testing
