// The core's ports over callback objects: errors case for case, the trace's lane, paths as text,
// and notifications whose failure stays inside the notification.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "abi/callbacks.hpp"
#include "abi/foreign_call.hpp"
#include "adapters/port_adapters.hpp"
#include "support/eventually.hpp"
#include "support/runtime_support.hpp"
#include "velmorant/ffi/core.hpp"
#include "velmorant/providers/network_providers.hpp"
#include "velmorant/sync/engine/runtime.hpp"

namespace velmorant::abi::ports {
namespace {

class FakeGeneration final : public abi::PlatformGeneration {
 public:
  AiPortError next_error{AiPortError::RateLimited{}};
  GenCaps caps() override { return GenCaps{4096, Scoring::Logits}; }
  GenModelKey model_key() override { return GenModelKey{"a", "b", std::nullopt}; }
  Operation<std::expected<GenOutcome, AiPortError>> generate(GenRequest) override {
    return std::expected<GenOutcome, AiPortError>(std::unexpected(next_error));
  }
  Operation<std::expected<ChoiceOutcome, AiPortError>> choose(ChatPrompt, std::vector<std::string> options) override {
    return std::expected<ChoiceOutcome, AiPortError>(ChoiceOutcome::pick(static_cast<std::uint32_t>(options.size())));
  }
};

TEST(PortAdapters, GenerationErrorsKeepTheirCase) {
  auto fake = std::make_shared<FakeGeneration>();
  auto port = generation_port(fake);
  const std::vector<std::pair<AiPortError, AiError>> cases = {
      {AiPortError{AiPortError::NotConfigured{"no model"}}, AiError::not_configured("no model")},
      {AiPortError{AiPortError::Unsupported{}}, AiError::unsupported()},
      {AiPortError{AiPortError::TooLong{}}, AiError::too_long()},
      {AiPortError{AiPortError::RateLimited{}}, AiError::rate_limited()},
      {AiPortError{AiPortError::Failed{"boom"}}, AiError::failed("boom")},
  };
  for (const auto& [given, expected] : cases) {
    fake->next_error = given;
    auto outcome = block_on(port->generate(GenRequest{}));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), expected);
  }
  EXPECT_EQ(port->caps().context_tokens, 4096u);
  EXPECT_EQ(block_on(port->choose(ChatPrompt{}, {"x", "y"}))->chosen(), 2u);
  EXPECT_EQ(block_on(port->score_options(ChatPrompt{}, {"x"})).error(), AiError::unsupported());
  EXPECT_EQ(generation_port(nullptr), nullptr);
}

class FakeTrace final : public abi::PlatformAiTrace {
 public:
  std::vector<std::pair<std::uint8_t, std::uint32_t>> started;
  void batch_start(std::uint8_t lane, std::uint32_t rows) override { started.emplace_back(lane, rows); }
  void batch_end(std::uint8_t, std::uint32_t) override { throw CallbackFailure("Callback interface failure: gone"); }
};

TEST(PortAdapters, TraceLanesCountFromOneAndFailuresStayInTheNotification) {
  auto fake = std::make_shared<FakeTrace>();
  auto port = trace_port(fake);
  port->batch_start(0, 7);
  port->batch_start(255, 1);
  EXPECT_EQ(fake->started, (std::vector<std::pair<std::uint8_t, std::uint32_t>>{{1, 7}, {0, 1}}));
  port->batch_end(0, 7);  // contained: the worker goes on
}

class FakeEmbedding final : public abi::PlatformEmbedding {
 public:
  std::vector<std::string> compiled;
  std::string model_id() override { return "platform"; }
  Operation<std::expected<void, AiPortError>> compile(std::string package, std::string destination) override {
    compiled = {package, destination};
    return std::expected<void, AiPortError>(std::unexpected(AiPortError{AiPortError::Failed{"disk full"}}));
  }
  Operation<std::expected<std::vector<std::vector<float>>, AiPortError>> embed(ai::embed::EmbeddingTensors) override {
    return std::expected<std::vector<std::vector<float>>, AiPortError>(std::vector<std::vector<float>>{{1.0f}});
  }
  void unload() override {}
};

TEST(PortAdapters, EmbeddingPathsBecomeTextAndResultsPassThrough) {
  auto fake = std::make_shared<FakeEmbedding>();
  auto port = embedding_port(fake);
  const auto result = port->compile(std::filesystem::path("/models/a\xFFz"), std::filesystem::path("/out/\xC3\xA9"));
  EXPECT_EQ(result.error(), AiError::failed("disk full"));
  EXPECT_EQ(fake->compiled, (std::vector<std::string>{"/models/a\xEF\xBF\xBDz", "/out/\xC3\xA9"}));
  EXPECT_EQ(*block_on(port->embed(ai::embed::EmbeddingTensors{})), (std::vector<std::vector<float>>{{1.0f}}));
  EXPECT_EQ(port->model_id(), "platform");
}

class FakeClock final : public abi::WallClock {
 public:
  std::int64_t now_ms() override { return 77; }
};

class FailingObserver final : public abi::ViewObserver {
 public:
  int calls = 0;
  void changed(ViewChange) override {
    ++calls;
    throw CallbackFailure("Callback interface method returned unexpected error");
  }
};

TEST(PortAdapters, ClockAnswersAndAFailingObserverDoesNotEndTheViewThread) {
  EXPECT_EQ(clock_port(std::make_shared<FakeClock>())->now_ms(), 77);
  auto observer = std::make_shared<FailingObserver>();
  auto port = view_observer_port(observer);
  port->changed(ViewChange{});
  port->changed(ViewChange{});
  EXPECT_EQ(observer->calls, 2);
}

class CountingSyncObserver final : public abi::SyncObserver {
 public:
  std::vector<std::int64_t> accounts;
  void status_changed(SyncStatus) override { throw CallbackFailure("Callback interface failure: boom"); }
  void account_changed(std::int64_t account) override { accounts.push_back(account); }
  void labels_changed(std::int64_t account) override { accounts.push_back(-account); }
};

TEST(PortAdapters, SyncObserverCallsPassOnAndAFailureEndsOnlyThatCall) {
  auto observer = std::make_shared<CountingSyncObserver>();
  auto port = sync_observer_port(observer);
  port->status_changed(SyncStatus{});
  port->account_changed(3);
  port->labels_changed(4);
  EXPECT_EQ(observer->accounts, (std::vector<std::int64_t>{3, -4}));
  EXPECT_EQ(body_observer_port(nullptr), nullptr);
}

// Answers each token request a moment later, from a thread of its own.
class LateTokens final : public abi::TokenProvider {
 public:
  std::vector<std::jthread> threads;
  Operation<std::expected<AccessToken, AuthError>> access_token(TokenRequest request) override {
    auto [operation, completer] = Operation<std::expected<AccessToken, AuthError>>::pending(
        std::unexpected(AuthError{AuthError::Kind::Failed, std::nullopt, "dropped"}));
    threads.emplace_back([completer = completer, request] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (request.force_refresh) {
        completer.complete(std::unexpected(
            AuthError{AuthError::Kind::ConsentRequired, std::string("https://login.example/consent"), {}}));
      } else {
        completer.complete(AccessToken{"tok-" + request.provider_account, 77});
      }
    });
    return std::move(operation);
  }
};

class ReadyPush final : public abi::PushRegistrar {
 public:
  Operation<std::expected<PushRegistration, PushError>> register_() override {
    return std::expected<PushRegistration, PushError>(PushRegistration{PushChannel::fcm, "device"});
  }
  Operation<std::expected<void, PushError>> unregister() override {
    return std::expected<void, PushError>(std::unexpected(PushError{}));
  }
};

template <class T>
T run_on_runtime(Awaitable<T> work) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
  io.run();
  return done.get();
}

TEST(PortAdapters, ATokenAnsweredFromAnotherThreadReachesTheWaitingTaskCaseForCase) {
  auto tokens = std::make_shared<LateTokens>();
  auto port = token_provider_port(tokens);
  TokenRequest request;
  request.provider_account = "me@example.org";
  auto token = run_on_runtime(port->access_token(request));
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->token, "tok-me@example.org");
  EXPECT_EQ(token->expires_at_ms, 77);

  request.force_refresh = true;
  auto consent = run_on_runtime(port->access_token(request));
  ASSERT_FALSE(consent.has_value());
  EXPECT_EQ(consent.error().kind, AuthError::Kind::ConsentRequired);
  EXPECT_EQ(consent.error().consent_link, "https://login.example/consent");
  EXPECT_EQ(token_provider_port(nullptr), nullptr);
}

using TokenResult = std::expected<AccessToken, AuthError>;

// Holds every token request open until the test answers it: through a completer, or through the
// exported interface's result cell as the application's own token provider answers.
class HeldTokens final : public abi::TokenProvider {
 public:
  enum class Kind { completer, foreign_call };
  explicit HeldTokens(Kind kind) : kind_(kind) {}

  Operation<TokenResult> access_token(TokenRequest) override {
    if (kind_ == Kind::completer) {
      auto [operation, completer] =
          Operation<TokenResult>::pending(std::unexpected(AuthError{AuthError::Kind::Failed, std::nullopt, "dropped"}));
      std::lock_guard lock(mutex_);
      completer_.emplace(std::move(completer));
      asked_ = true;
      return std::move(operation);
    }
    ForeignStart start = [this](const void*, std::uint64_t data, VelmorantForeignFutureDroppedCallback* dropped) {
      dropped->callback_data = reinterpret_cast<std::uint64_t>(this);
      dropped->callback = [](std::uint64_t self) { ++reinterpret_cast<HeldTokens*>(self)->dropped_; };
      std::lock_guard lock(mutex_);
      cell_ = data;
      asked_ = true;
    };
    std::function<TokenResult(ForeignAnswer)> finish = [](ForeignAnswer) -> TokenResult {
      return AccessToken{"answered", 1};
    };
    return foreign_call<TokenResult>(CallbackInterface::TokenProvider, std::move(start), std::move(finish));
  }

  bool asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  int dropped() const { return dropped_.load(); }
  // The application's answer, from a thread of its own.
  void answer() {
    std::jthread([this] {
      std::lock_guard lock(mutex_);
      if (completer_) completer_->complete(AccessToken{"late", 1});
      if (cell_) complete_buffer(*cell_, {kZeroBuffer, {2, copy_buffer(std::string_view("late"))}});
      completer_.reset();
      cell_.reset();
    });
  }

 private:
  Kind kind_;
  std::mutex mutex_;
  bool asked_ = false;
  std::optional<Completer<TokenResult>> completer_;
  std::optional<std::uint64_t> cell_;
  std::atomic<int> dropped_{0};
};

using core_testing::eventually;

// A token provider table for the test's foreign calls (their slot is the test's own start
// function), registered for the test's length; the table registered before comes back after.
class TokenTableForTheTest {
 public:
  TokenTableForTheTest() : earlier_(registered_table(CallbackInterface::TokenProvider)) {
    static const TableHead kTable{[](std::uint64_t) {}, [](std::uint64_t h) { return h; }};
    register_table(CallbackInterface::TokenProvider, &kTable);
  }
  ~TokenTableForTheTest() { register_table(CallbackInterface::TokenProvider, earlier_); }
  TokenTableForTheTest(const TokenTableForTheTest&) = delete;
  TokenTableForTheTest& operator=(const TokenTableForTheTest&) = delete;

 private:
  const void* earlier_;
};

// The program quits while a token request is in flight: the task waiting for it goes with the
// runtime as every suspended task does, the application hears that nobody waits any more, and
// its answer coming after that is dropped without reaching anything the runtime owned.
TEST(PortAdapters, ATokenRequestStillOpenWhenTheRuntimeShutsDownEndsWithItsTask) {
  const TokenTableForTheTest table;
  for (const auto kind : {HeldTokens::Kind::completer, HeldTokens::Kind::foreign_call}) {
    SCOPED_TRACE(kind == HeldTokens::Kind::completer ? "completer" : "foreign call");
    auto runtime = engine::Runtime::start();
    ASSERT_TRUE(runtime.has_value());

    // First an answer while the runtime runs: it reaches the task on the runtime's own threads.
    auto late = token_provider_port(std::make_shared<LateTokens>());
    TokenRequest request;
    request.provider_account = "me@example.org";
    auto answered = engine::block_on<TokenResult>(**runtime, [&] { return late->access_token(request); });
    ASSERT_TRUE(answered.has_value());
    ASSERT_TRUE(answered->has_value());
    EXPECT_EQ((*answered)->token, "tok-me@example.org");

    auto tokens = std::make_shared<HeldTokens>(kind);
    auto port = token_provider_port(tokens);
    struct Flags {
      std::atomic<bool> task_gone{false};
      std::atomic<bool> resumed{false};
    };
    auto flags = std::make_shared<Flags>();
    (*runtime)->spawn([port, flags]() -> Awaitable<void> {
      struct Gone {
        std::shared_ptr<Flags> flags;
        ~Gone() { flags->task_gone = true; }
      } gone{flags};
      // The request and the awaited call are named: g++ 12 mishandles temporaries in a co_await.
      TokenRequest held;
      auto awaited = port->access_token(held);
      auto token = co_await std::move(awaited);
      flags->resumed = true;
    });
    ASSERT_TRUE(eventually([&] { return tokens->asked(); }));
    (*runtime)->shutdown();
    EXPECT_TRUE(flags->task_gone.load()) << "the waiting task outlived the runtime";
    if (kind == HeldTokens::Kind::foreign_call) EXPECT_EQ(tokens->dropped(), 1);
    runtime->reset();

    tokens->answer();
    EXPECT_FALSE(flags->resumed.load());
    if (kind == HeldTokens::Kind::foreign_call) EXPECT_EQ(tokens->dropped(), 1);
  }
}

// The same through the whole core: a Microsoft account's sync waits for its first token, the
// application lets the core go (the program quits), and answers afterwards.
TEST(PortAdapters, ACoreReleasedWhileItsAccountWaitsForATokenShutsDownAndDropsTheLateAnswer) {
  const TokenTableForTheTest table;
  // The provider's service on this computer: nothing reaches it, as no token ever comes.
  graph::Settings service;
  service.service_root = "https://127.0.0.1:9/v1.0";
  lib::set_provider_factory(ProviderKind::graph, providers::graph_factory(service));
  runtime_testing::TempDir dir;
  auto tokens = std::make_shared<HeldTokens>(HeldTokens::Kind::foreign_call);
  {
    auto core = Core::create({(dir.path() / "data").string()}, nullptr, nullptr, token_provider_port(tokens));
    ASSERT_NE(core, nullptr);
    auto added = core->add_account(ProviderKind::graph, {"ms-1", "ann@example.com", "Ann", {}}, AccountColour::blue);
    ASSERT_TRUE(added) << added.error().message;
    ASSERT_TRUE(core->start_sync());
    ASSERT_TRUE(eventually([&] { return tokens->asked(); }));
  }
  EXPECT_EQ(tokens->dropped(), 1);
  tokens->answer();
  EXPECT_EQ(tokens->dropped(), 1);
  lib::set_provider_factory(ProviderKind::graph, nullptr);
}

TEST(PortAdapters, PushAnswersPassThrough) {
  auto port = push_registrar_port(std::make_shared<ReadyPush>());
  auto registered = run_on_runtime(port->register_device());
  ASSERT_TRUE(registered.has_value());
  EXPECT_EQ(registered->token, "device");
  auto unregistered = run_on_runtime(port->unregister_device());
  ASSERT_FALSE(unregistered.has_value());
  EXPECT_EQ(unregistered.error(), PushError{});
}

}  // namespace
}  // namespace velmorant::abi::ports
