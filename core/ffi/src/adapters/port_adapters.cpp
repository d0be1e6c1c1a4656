/*
 * Wraps each port the application implements in an adapter of the type the core expects, and keeps
 * the application's object alive as long as the adapter lives. The port functions at the end are
 * the way in; they go through adapt, which leaves a null port null. Simple queries are forwarded
 * plainly and notifications go through contain. Operations are awaited on the sync runtime with
 * await_operation, waited for with block_on, or handed on with their result mapped by then. AI
 * results pass through ai_result and ai_error_of, which turn the port's errors into AiError.
 */
#include "adapters/port_adapters.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "abi/callbacks.hpp"
#include "velmorant/core/async.hpp"

namespace velmorant::abi::ports {
namespace {

// A path as text: its bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path) {
  // Relies on native() being a std::string of bytes, as it is on POSIX systems.
  const std::string& raw = path.native();
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    std::size_t len = 1;
    const auto rest = std::span(reinterpret_cast<const std::uint8_t*>(raw.data()) + i, raw.size() - i);
    // Tries up to four bytes, the longest UTF-8 sequence, and shortens until check_utf8 accepts.
    // Several short characters can pass in one step, as abcd does; len ends at 0 when not even the
    // first byte is valid alone.
    for (std::size_t n = std::min<std::size_t>(4, rest.size()); n >= 1; --n) {
      if (check_utf8(rest.first(n))) {
        len = n;
        break;
      }
      if (n == 1) len = 0;
    }
    if (len == 0) {
      // One replacement for each refused byte: 61 FF 62 gives a, U+FFFD, b, and a cut-off E2 82
      // gives two replacements.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(raw, i, len);
      i += len;
    }
  }
  return out;
}

template <class T>
AiResult<T> ai_result(std::expected<T, AiPortError> result) {
  if (!result) return std::unexpected(ai_error_of(result.error()));
  // A void result has no value to move out, so success is an empty AiResult.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// ---- an operation awaited on the sync runtime

// Where an operation's waker reaches the task that awaits it. The waker can outlive the task: the
// application may answer after the core shut down and destroyed its suspended tasks, so the task
// detaches the target as it goes, and a detached target wakes nobody. It holds nothing of the
// runtime once detached.
struct WakeTarget {
  // Guards both fields below: a wake can run on the thread that answered while the task is
  // detaching on its own.
  std::mutex mutex;
  std::optional<boost::asio::any_io_executor> executor;  // the awaiting task's, while it waits
  boost::asio::steady_timer* timer = nullptr;             // the one it sleeps on, in its frame

  // `self` points to this same object; the copy in the posted handler keeps the mutex alive until
  // the handler has run.
  void wake(const std::shared_ptr<WakeTarget>& self) {
    // The lock is held across the post, so the task cannot finish detaching before the handler is
    // queued. post never runs the handler inline, so taking the same mutex in it does not
    // deadlock.
    std::lock_guard lock(mutex);
    if (!executor) return;
    // The timer is touched only on the task's strand, after the task has gone to sleep on it.
    boost::asio::post(*executor, [self] {
      std::lock_guard lock(self->mutex);
      // The task may have ended between the post and this handler. Detach then left a null here in
      // place of a pointer into a frame that is gone.
      if (self->timer != nullptr) self->timer->cancel();
    });
  }
};

// Polls the operation on the awaiting task: first at once, then each time its waker fires (from
// whatever thread answered), until the result is there. Between polls the task sleeps on a timer
// of its own executor, so it counts as outstanding work while it waits, and a runtime shutting
// down destroys it as it destroys every other suspended task. Must run on a task's strand.
template <class R>
Awaitable<R> await_operation(Operation<R> operation) {
  auto executor = co_await boost::asio::this_coro::executor;
  // With no deadline to reach, the sleep ends only when the timer is cancelled.
  boost::asio::steady_timer timer(executor, boost::asio::steady_timer::time_point::max());
  auto target = std::make_shared<WakeTarget>();
  target->executor = executor;
  target->timer = &timer;
  // Runs on return, on an exception and when a suspended frame is destroyed. Being declared after
  // the timer, it is destroyed before it, so the target lets go of the pointer while the timer
  // still exists.
  struct Detach {
    std::shared_ptr<WakeTarget> target;
    ~Detach() {
      std::lock_guard lock(target->mutex);
      target->executor.reset();
      target->timer = nullptr;
    }
  } detach{target};
  // The waker shares the target and refers to nothing in the frame, so the application may keep it
  // after the task has gone.
  const Waker waker([target] { target->wake(target); });
  while (true) {
    // A result that is already there returns without a sleep. A waker that fires between this poll
    // and the wait is not lost: its handler is queued on the strand and runs only once the task
    // has suspended in async_wait. A wake with no result yet just leads to another poll.
    if (std::optional<R> result = operation.poll(waker)) co_return std::move(*result);
    boost::system::error_code ignored;
    // A wake-up arrives as operation_aborted from the cancelled timer. redirect_error stores it in
    // `ignored`; without that it would be thrown and end the task instead of the sleep.
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    timer.expires_at(boost::asio::steady_timer::time_point::max());
  }
}

// The coroutine body starts only when it is awaited, so the application is called then and not
// when access_token returns. The request is taken by value and lives in the frame, but tokens_ is
// read through the adapter, which must therefore still exist when the body starts.
class TokenProviderAdapter final : public velmorant::TokenProvider {
 public:
  explicit TokenProviderAdapter(std::shared_ptr<abi::TokenProvider> tokens) : tokens_(std::move(tokens)) {}
  Awaitable<std::expected<AccessToken, AuthError>> access_token(TokenRequest request) override {
    auto operation = tokens_->access_token(std::move(request));
    co_return co_await await_operation(std::move(operation));
  }

 private:
  std::shared_ptr<abi::TokenProvider> tokens_;
};

// Both sides use the same result types, so the application's registration or PushError comes back
// unmapped once await_operation has it.
class PushRegistrarAdapter final : public velmorant::PushRegistrar {
 public:
  explicit PushRegistrarAdapter(std::shared_ptr<abi::PushRegistrar> push) : push_(std::move(push)) {}
  Awaitable<std::expected<PushRegistration, PushError>> register_device() override {
    auto operation = push_->register_();
    co_return co_await await_operation(std::move(operation));
  }
  Awaitable<std::expected<void, PushError>> unregister_device() override {
    auto operation = push_->unregister();
    co_return co_await await_operation(std::move(operation));
  }

 private:
  std::shared_ptr<abi::PushRegistrar> push_;
};

class ClockAdapter final : public velmorant::WallClock {
 public:
  explicit ClockAdapter(std::shared_ptr<abi::WallClock> clock) : clock_(std::move(clock)) {}
  // Asks the application each time; no reading is cached.
  std::int64_t now_ms() const override { return clock_->now_ms(); }

 private:
  std::shared_ptr<abi::WallClock> clock_;
};

class ErrorLogAdapter final : public velmorant::ErrorLog {
 public:
  explicit ErrorLogAdapter(std::shared_ptr<abi::ErrorLog> log) : log_(std::move(log)) {}
  void report(const ErrorReport& report) override {
    contain("error report", [&] { log_->report(report); });
  }

 private:
  std::shared_ptr<abi::ErrorLog> log_;
};

class SecureStoreAdapter final : public velmorant::SecureStore {
 public:
  explicit SecureStoreAdapter(std::shared_ptr<abi::SecureStore> store) : store_(std::move(store)) {}
  std::expected<std::optional<std::vector<std::uint8_t>>, SecureStoreError> get(const std::string& key) override {
    // Passed through unchanged, so an empty optional stays distinct from a SecureStoreError.
    return store_->get(key);
  }
  std::expected<void, SecureStoreError> set(const std::string& key, const std::vector<std::uint8_t>& value) override {
    return store_->set(key, value);
  }
  std::expected<void, SecureStoreError> remove(const std::string& key) override { return store_->delete_(key); }

 private:
  std::shared_ptr<abi::SecureStore> store_;
};

class ViewObserverAdapter final : public velmorant::ViewObserver {
 public:
  explicit ViewObserverAdapter(std::shared_ptr<abi::ViewObserver> observer) : observer_(std::move(observer)) {}
  void changed(const ViewChange& change) override {
    contain("live view observer", [&] { observer_->changed(change); });
  }

 private:
  std::shared_ptr<abi::ViewObserver> observer_;
};

// The three notices share one label, which therefore names the port and not the method that was
// called.
class SyncObserverAdapter final : public velmorant::SyncObserver {
 public:
  explicit SyncObserverAdapter(std::shared_ptr<abi::SyncObserver> observer) : observer_(std::move(observer)) {}
  void status_changed(const SyncStatus& status) override {
    contain("sync observer", [&] { observer_->status_changed(status); });
  }
  void account_changed(std::int64_t account) override {
    contain("sync observer", [&] { observer_->account_changed(account); });
  }
  void labels_changed(std::int64_t account) override {
    contain("sync observer", [&] { observer_->labels_changed(account); });
  }

 private:
  std::shared_ptr<abi::SyncObserver> observer_;
};

class BodyObserverAdapter final : public velmorant::BodyObserver {
 public:
  explicit BodyObserverAdapter(std::shared_ptr<abi::BodyObserver> observer) : observer_(std::move(observer)) {}
  void body_ready(std::int64_t message) override {
    contain("body observer", [&] { observer_->body_ready(message); });
  }
  void body_failed(std::int64_t message) override {
    contain("body observer", [&] { observer_->body_failed(message); });
  }
  void attachment_changed(std::int64_t attachment, AttachmentState state) override {
    contain("body observer", [&] { observer_->attachment_changed(attachment, state); });
  }

 private:
  std::shared_ptr<abi::BodyObserver> observer_;
};

// generate and choose attach ai_result with then, which turns the port's AiPortError into the
// AiError the core's interface promises. caps and model_key have no error to map and are forwarded
// as they are.
class GenerationAdapter final : public velmorant::ModelRuntime {
 public:
  explicit GenerationAdapter(std::shared_ptr<abi::PlatformGeneration> generation)
      : generation_(std::move(generation)) {}
  GenCaps caps() override { return generation_->caps(); }
  GenModelKey model_key() override { return generation_->model_key(); }
  AiCall<GenOutcome> generate(const GenRequest& request) override {
    return generation_->generate(request).then(&ai_result<GenOutcome>);
  }
  AiCall<std::vector<float>> score_options(const ChatPrompt&, const std::vector<std::string>&) override {
    // The application is not asked: the call is made from a ready error, whatever the prompt and
    // options.
    return AiResult<std::vector<float>>(std::unexpected(AiError::unsupported()));
  }
  AiCall<ChoiceOutcome> choose(const ChatPrompt& prompt, const std::vector<std::string>& options) override {
    return generation_->choose(prompt, options).then(&ai_result<ChoiceOutcome>);
  }
  // Nothing is forwarded to the application here, unlike the unload of EmbeddingAdapter.
  void unload() override {}

 private:
  std::shared_ptr<abi::PlatformGeneration> generation_;
};

class EmbeddingAdapter final : public ai::embed::PlatformEmbedding {
 public:
  explicit EmbeddingAdapter(std::shared_ptr<abi::PlatformEmbedding> embedding) : embedding_(std::move(embedding)) {}
  std::string model_id() override { return embedding_->model_id(); }
  AiCall<std::vector<std::vector<float>>> embed(const ai::embed::EmbeddingTensors& tensors) override {
    return embedding_->embed(tensors).then(&ai_result<std::vector<std::vector<float>>>);
  }
  void unload() override { embedding_->unload(); }
  AiResult<void> compile(const std::filesystem::path& package, const std::filesystem::path& output) override {
    // The core expects the result as the return value, so the calling thread is held until the
    // application has finished. The paths cross as text: one that is not valid UTF-8 reaches the
    // application altered by path_text.
    return ai_result<void>(block_on(embedding_->compile(path_text(package), path_text(output))));
  }

 private:
  std::shared_ptr<abi::PlatformEmbedding> embedding_;
};

class FetcherAdapter final : public ai::weights::PlatformWeightFetcher {
 public:
  explicit FetcherAdapter(std::shared_ptr<abi::PlatformWeightFetcher> fetcher) : fetcher_(std::move(fetcher)) {}
  std::expected<void, ai::weights::WeightFetchError> fetch(const std::string& address, const std::filesystem::path& part,
                                                            std::uint64_t offset, std::uint64_t total) override {
    // Holds the calling thread for the whole fetch, so a cancel() meant for a running fetch has to
    // come from another thread. The error type is the same on both sides and needs no mapping.
    return block_on(fetcher_->fetch(address, path_text(part), offset, total));
  }
  void cancel() override { fetcher_->cancel(); }

 private:
  std::shared_ptr<abi::PlatformWeightFetcher> fetcher_;
};

class TraceAdapter final : public velmorant::PlatformAiTrace {
 public:
  explicit TraceAdapter(std::shared_ptr<abi::PlatformAiTrace> trace) : trace_(std::move(trace)) {}
  void batch_start(std::uint8_t lane, std::uint32_t items) override {
    // The application sees each lane one higher than the core's number: 0 is sent as 1. The sum is
    // an int, hence the cast back, and 255 would wrap to 0. batch_end has to shift in the same
    // way, or a batch's start and end would name different lanes.
    contain("trace", [&] { trace_->batch_start(static_cast<std::uint8_t>(lane + 1), items); });
  }
  void batch_end(std::uint8_t lane, std::uint32_t items) override {
    contain("trace", [&] { trace_->batch_end(static_cast<std::uint8_t>(lane + 1), items); });
  }

 private:
  std::shared_ptr<abi::PlatformAiTrace> trace_;
};

template <class Adapter, class Port, class Foreign>
std::shared_ptr<Port> adapt(std::shared_ptr<Foreign> foreign) {
  // An absent port stays null, so a test like the one in CorePorts::token_provider_port can still
  // see that it is absent. An adapter around a null pointer would look present and dereference
  // null at its first call.
  if (!foreign) return nullptr;
  // make_shared records the concrete Adapter, so its destructor runs even when the last reference
  // is a shared_ptr to Port.
  return std::make_shared<Adapter>(std::move(foreign));
}

}  // namespace

// Only the reason of NotConfigured and the message of the last branch carry over; Unsupported,
// TooLong and RateLimited become errors built without arguments.
AiError ai_error_of(const AiPortError& error) {
  return std::visit(
      [](const auto& e) -> AiError {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, AiPortError::NotConfigured>) {
          return AiError::not_configured(e.reason);
        } else if constexpr (std::is_same_v<E, AiPortError::Unsupported>) {
          return AiError::unsupported();
        } else if constexpr (std::is_same_v<E, AiPortError::TooLong>) {
          return AiError::too_long();
        } else if constexpr (std::is_same_v<E, AiPortError::RateLimited>) {
          return AiError::rate_limited();
        } else {
          // Takes every alternative not named above. A new one that has a `message` would land
          // here unnoticed, and one without would not compile.
          return AiError::failed(e.message);
        }
      },
      error.value);
}

// This and the functions below differ only in the adapter and core type they name. Each takes its
// pointer by value and moves it on, so the reference passed in becomes the adapter's own.
std::shared_ptr<velmorant::WallClock> clock_port(std::shared_ptr<abi::WallClock> clock) {
  return adapt<ClockAdapter, velmorant::WallClock>(std::move(clock));
}
std::shared_ptr<velmorant::ErrorLog> error_log_port(std::shared_ptr<abi::ErrorLog> log) {
  return adapt<ErrorLogAdapter, velmorant::ErrorLog>(std::move(log));
}
std::shared_ptr<velmorant::SecureStore> secure_store_port(std::shared_ptr<abi::SecureStore> store) {
  return adapt<SecureStoreAdapter, velmorant::SecureStore>(std::move(store));
}
std::shared_ptr<velmorant::ViewObserver> view_observer_port(std::shared_ptr<abi::ViewObserver> observer) {
  return adapt<ViewObserverAdapter, velmorant::ViewObserver>(std::move(observer));
}
std::shared_ptr<velmorant::SyncObserver> sync_observer_port(std::shared_ptr<abi::SyncObserver> observer) {
  return adapt<SyncObserverAdapter, velmorant::SyncObserver>(std::move(observer));
}
std::shared_ptr<velmorant::BodyObserver> body_observer_port(std::shared_ptr<abi::BodyObserver> observer) {
  return adapt<BodyObserverAdapter, velmorant::BodyObserver>(std::move(observer));
}
std::shared_ptr<velmorant::ModelRuntime> generation_port(std::shared_ptr<abi::PlatformGeneration> generation) {
  return adapt<GenerationAdapter, velmorant::ModelRuntime>(std::move(generation));
}
std::shared_ptr<ai::embed::PlatformEmbedding> embedding_port(std::shared_ptr<abi::PlatformEmbedding> embedding) {
  return adapt<EmbeddingAdapter, ai::embed::PlatformEmbedding>(std::move(embedding));
}
std::shared_ptr<ai::weights::PlatformWeightFetcher> fetcher_port(std::shared_ptr<abi::PlatformWeightFetcher> fetcher) {
  return adapt<FetcherAdapter, ai::weights::PlatformWeightFetcher>(std::move(fetcher));
}
std::shared_ptr<velmorant::TokenProvider> token_provider_port(std::shared_ptr<abi::TokenProvider> tokens) {
  return adapt<TokenProviderAdapter, velmorant::TokenProvider>(std::move(tokens));
}
std::shared_ptr<velmorant::PushRegistrar> push_registrar_port(std::shared_ptr<abi::PushRegistrar> push) {
  return adapt<PushRegistrarAdapter, velmorant::PushRegistrar>(std::move(push));
}
// A null trace comes back null, so the result needs a test before batch_start or batch_end is
// called on it.
std::shared_ptr<velmorant::PlatformAiTrace> trace_port(std::shared_ptr<abi::PlatformAiTrace> trace) {
  return adapt<TraceAdapter, velmorant::PlatformAiTrace>(std::move(trace));
}

}  // namespace velmorant::abi::ports
