#pragma once

// Asynchronous core calls. The core returns a future handle at once; the bindings poll it with a
// continuation until the core reports it ready, then complete and free it, all on a small pool,
// so no thread waits unless the application asks to. AsyncCall is what the application holds: it
// can be waited on, given a completion callback, or cancelled. Cancelling (or dropping it before
// the result came) frees the core future, which ends the core's work; the outcome is then
// BindingError::cancelled, as is a completion the core reports with code 3.

#include <velmorant/velmorant.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "velmorant/bindings/runtime/call.hpp"

namespace velmorant::bindings {

enum class FutureKind : std::uint8_t { buffer, handle, none };

// What the complete export gave: the raw result of the kind and the filled status.
struct RawCompletion {
  VelmorantByteBuffer buffer{};
  std::uint64_t handle = 0;
  VelmorantCallStatus status{};
};

// Drives one core future: poll, re-poll on each wake, complete and free once ready. Exactly one
// of completed() and cancelledBeforeCompletion() is called, once. A future the core answers from
// inside the poll (ready or woken at once) is carried on by the polling thread; a later answer
// goes through the pool.
class FutureDriver : public std::enable_shared_from_this<FutureDriver> {
 public:
  FutureDriver(std::uint64_t future, FutureKind kind) : future_(future), kind_(kind) {}
  FutureDriver(const FutureDriver&) = delete;
  FutureDriver& operator=(const FutureDriver&) = delete;
  virtual ~FutureDriver() = default;

  void start() { poll(); }
  // Frees the core future unless it has been completed already.
  void cancel();

  // The continuation function handed to every poll.
  static void continuation(std::uint64_t data, std::int8_t pollResult);
  // Continuations the core has not called back yet.
  static std::size_t pendingContinuations();

 protected:
  virtual void completed(RawCompletion raw) = 0;
  virtual void cancelledBeforeCompletion() = 0;

 private:
  void poll();
  void pollAnswered(std::int8_t pollResult);

  static constexpr std::int8_t kNoAnswer = -1;

  std::mutex handleMutex_;  // serialises poll, complete and free on the future handle
  bool freed_ = false;
  // A poll result the core gave from inside this driver's poll, on the polling thread.
  std::int8_t answeredInside_ = kNoAnswer;
  std::uint64_t future_;
  FutureKind kind_;
};

template <class T, class Declared>
class AsyncCall {
 public:
  using Outcome = std::expected<T, Failure<Declared>>;
  using Lift = std::function<Outcome(RawCompletion)>;

  AsyncCall() = default;
  AsyncCall(std::uint64_t future, FutureKind kind, Lift lift)
      : state_(std::make_shared<State>(future, kind, std::move(lift))) {
    state_->start();
  }
  AsyncCall(AsyncCall&&) noexcept = default;
  AsyncCall& operator=(AsyncCall&& other) noexcept {
    if (this != &other) {
      cancel();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  // Dropping a call whose result has not come cancels it.
  ~AsyncCall() { cancel(); }

  // Blocks until the outcome is known; the reference lives as long as this object.
  const Outcome& wait() const {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->outcome.has_value(); });
    return *state_->outcome;
  }
  template <class Rep, class Period>
  bool waitFor(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->outcome.has_value(); });
  }
  [[nodiscard]] bool isReady() const {
    std::lock_guard lock(state_->mutex);
    return state_->outcome.has_value();
  }
  // Called once with the outcome: at once on this thread when it is known already, otherwise on
  // the pool thread that learns it (keep it short; do not wait on other calls there).
  void onComplete(std::function<void(const Outcome&)> callback) {
    std::unique_lock lock(state_->mutex);
    if (!state_->outcome) {
      state_->callback = std::move(callback);
      return;
    }
    lock.unlock();
    callback(*state_->outcome);
  }
  void cancel() {
    if (state_) state_->cancel();
  }

 private:
  struct State final : FutureDriver {
    State(std::uint64_t future, FutureKind kind, Lift liftResult)
        : FutureDriver(future, kind), lift(std::move(liftResult)) {}

    void completed(RawCompletion raw) override { finish(lift(raw)); }
    void cancelledBeforeCompletion() override {
      finish(std::unexpected(bindingFailure<Declared>(BindingError::cancelled())));
    }
    void finish(Outcome value) {
      std::function<void(const Outcome&)> notify;
      {
        std::lock_guard lock(mutex);
        outcome.emplace(std::move(value));
        notify = std::move(callback);
      }
      changed.notify_all();
      if (notify) notify(*outcome);
    }

    Lift lift;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Outcome> outcome;
    std::function<void(const Outcome&)> callback;
  };

  std::shared_ptr<State> state_;
};

// The lift of a completed future whose result passes as TopLevel<T> (T void for no result).
template <class T, class Declared>
typename AsyncCall<T, Declared>::Outcome liftCompletion(RawCompletion raw) {
  auto checked = checkStatus<Declared>(raw.status);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    std::expected<T, BindingError> value = [&] {
      using Raw = typename TopLevel<T>::Raw;
      if constexpr (std::is_same_v<Raw, VelmorantByteBuffer>) {
        return TopLevel<T>::lift(raw.buffer);
      } else {
        return TopLevel<T>::lift(static_cast<Raw>(raw.handle));
      }
    }();
    if (!value) return std::unexpected(bindingFailure<Declared>(value.error()));
    return std::move(*value);
  }
}

// Starts an asynchronous export's future (behind the start-up gate the export call has passed)
// and returns the call the application holds.
template <class T, class Declared>
AsyncCall<T, Declared> driveFuture(std::uint64_t future, FutureKind kind) {
  return AsyncCall<T, Declared>(future, kind, &liftCompletion<T, Declared>);
}

}  // namespace velmorant::bindings
