// Asynchronous operations, as the model runtimes return them.
//
// An `Operation<R>` is polled with a `Waker`. When its result is there the poll gives it (once);
// when it is not, the operation keeps that waker and wakes it as soon as the result arrives, from
// whatever thread finishes the work, and the caller polls again. Nothing else drives it: no
// executor, no thread of its own. `block_on` is the smallest executor over it (poll, park the
// calling thread until woken, poll again); a caller that must not block (the application's own
// thread) polls from its event loop with a waker that posts to it.
//
// The side doing the work makes a pending operation and keeps its `Completer`; a completer that
// goes away without an answer completes the operation with the result named when it was made,
// so that a waiting caller never waits for ever.
#pragma once

#include <condition_variable>
#include <concepts>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace velmorant {

// Wakes whoever waits for an operation. Copies wake the same party; safe from any thread, any
// number of times. A default waker wakes nobody.
class Waker {
 public:
  Waker() = default;
  explicit Waker(std::function<void()> wake) : wake_(std::make_shared<const std::function<void()>>(std::move(wake))) {}
  void wake() const {
    if (wake_ && *wake_) (*wake_)();
  }

 private:
  std::shared_ptr<const std::function<void()>> wake_;
};

template <class R>
class Operation;
template <class R>
class Completer;

namespace operation_detail {

template <class R>
class Source {
 public:
  virtual ~Source() = default;
  virtual std::optional<R> poll(const Waker& waker) = 0;
};

template <class R>
class Ready final : public Source<R> {
 public:
  explicit Ready(R result) : result_(std::move(result)) {}
  std::optional<R> poll(const Waker&) override { return std::exchange(result_, std::nullopt); }

 private:
  std::optional<R> result_;
};

// What a pending operation and its completer share.
template <class R>
struct Shared {
  std::mutex mutex;
  std::optional<R> result;
  bool done = false;
  Waker waker;

  void complete(R r) {
    Waker to_wake;
    {
      std::lock_guard lock(mutex);
      if (done) return;
      done = true;
      result = std::move(r);
      to_wake = std::move(waker);
    }
    to_wake.wake();  // outside the lock: the woken thread polls at once
  }
};

template <class R>
class Pending final : public Source<R> {
 public:
  explicit Pending(std::shared_ptr<Shared<R>> shared) : shared_(std::move(shared)) {}
  std::optional<R> poll(const Waker& waker) override {
    std::lock_guard lock(shared_->mutex);
    if (shared_->result) return std::exchange(shared_->result, std::nullopt);
    if (!shared_->done) shared_->waker = waker;
    return std::nullopt;
  }

 private:
  std::shared_ptr<Shared<R>> shared_;
};

// The last completer gone without an answer gives the fallback result (an operation already
// completed ignores it).
template <class R>
struct Guard {
  std::shared_ptr<Shared<R>> shared;
  R if_dropped;
  ~Guard() { shared->complete(std::move(if_dropped)); }
};

template <class R, class F>
class Then final : public Source<std::invoke_result_t<F, R>> {
 public:
  using U = std::invoke_result_t<F, R>;
  Then(std::unique_ptr<Source<R>> inner, F f) : inner_(std::move(inner)), f_(std::move(f)) {}
  std::optional<U> poll(const Waker& waker) override {
    if (!inner_) return std::nullopt;
    std::optional<R> r = inner_->poll(waker);
    if (!r) return std::nullopt;
    inner_.reset();
    return std::invoke(f_, std::move(*r));
  }

 private:
  std::unique_ptr<Source<R>> inner_;
  F f_;
};

}  // namespace operation_detail

template <class R>
class Operation {
 public:
  // An operation that is already done: its first poll gives `result`.
  template <class U>
    requires(!std::same_as<std::remove_cvref_t<U>, Operation> && std::is_constructible_v<R, U &&>)
  Operation(U&& result)  // NOLINT: a result is a finished operation
      : source_(std::make_unique<operation_detail::Ready<R>>(R(std::forward<U>(result)))) {}

  // An operation finished later through the completer; `if_dropped` is its result when every
  // copy of the completer goes away without completing it.
  static std::pair<Operation, Completer<R>> pending(R if_dropped) {
    auto shared = std::make_shared<operation_detail::Shared<R>>();
    // Braces, not make_shared's parentheses: clang before 16 cannot build an aggregate from them.
    auto guard =
        std::shared_ptr<operation_detail::Guard<R>>(new operation_detail::Guard<R>{shared, std::move(if_dropped)});
    return {Operation(std::make_unique<operation_detail::Pending<R>>(shared)), Completer<R>(std::move(guard))};
  }

  // The result, the first time it is asked for after the work is done. Before that nothing, and
  // `waker` (the one of the latest poll) is woken once the result is there.
  [[nodiscard]] std::optional<R> poll(const Waker& waker) { return source_->poll(waker); }

  // An operation over a source of one's own (the exported interface's callback calls, which
  // start their work at the first poll and must know when they are dropped).
  static Operation from_source(std::unique_ptr<operation_detail::Source<R>> source) {
    return Operation(std::move(source));
  }

  // An operation whose result is `f` applied to this one's, run by the poll that finds it.
  template <class F>
  [[nodiscard]] Operation<std::invoke_result_t<F, R>> then(F f) && {
    using U = std::invoke_result_t<F, R>;
    return Operation<U>(std::unique_ptr<operation_detail::Source<U>>(
        std::make_unique<operation_detail::Then<R, F>>(std::move(source_), std::move(f))));
  }

 private:
  template <class>
  friend class Operation;
  explicit Operation(std::unique_ptr<operation_detail::Source<R>> source) : source_(std::move(source)) {}

  std::unique_ptr<operation_detail::Source<R>> source_;
};

// Finishes a pending operation. Copies finish the same one; the first answer counts.
template <class R>
class Completer {
 public:
  void complete(R result) const { guard_->shared->complete(std::move(result)); }

 private:
  friend class Operation<R>;
  explicit Completer(std::shared_ptr<operation_detail::Guard<R>> guard) : guard_(std::move(guard)) {}
  std::shared_ptr<operation_detail::Guard<R>> guard_;
};

// Waits on the calling thread for the operation's result: poll, park until woken, poll again.
template <class R>
R block_on(Operation<R> operation) {
  struct Parker {
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;
  };
  auto parker = std::make_shared<Parker>();
  const Waker waker([parker] {
    {
      std::lock_guard lock(parker->mutex);
      parker->woken = true;
    }
    parker->cv.notify_one();
  });
  while (true) {
    if (std::optional<R> r = operation.poll(waker)) return std::move(*r);
    std::unique_lock lock(parker->mutex);
    parker->cv.wait(lock, [&] { return parker->woken; });
    parker->woken = false;
  }
}

}  // namespace velmorant
