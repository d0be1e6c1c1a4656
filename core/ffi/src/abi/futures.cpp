#include "abi/futures.hpp"

#include <mutex>
#include <utility>

namespace velmorant::abi {

FutureOutcome::FutureOutcome(FutureOutcome&& other) noexcept
    : code_(other.code_), buffer_(other.take_buffer()), handle_(other.take_handle()) {}

FutureOutcome& FutureOutcome::operator=(FutureOutcome&& other) noexcept {
  if (this != &other) {
    free_buffer(buffer_);
    if (handle_ != 0) handles::release_any(handle_);
    code_ = other.code_;
    buffer_ = other.take_buffer();
    handle_ = other.take_handle();
  }
  return *this;
}

FutureOutcome::~FutureOutcome() {
  free_buffer(buffer_);
  if (handle_ != 0) handles::release_any(handle_);  // an object result nobody took
}

namespace {

constexpr HandleKind kBufferFuture{"buffer future"};
constexpr HandleKind kHandleFuture{"handle future"};
constexpr HandleKind kVoidFuture{"void future"};

const HandleKind* kind_of(FutureKind kind) {
  switch (kind) {
    case FutureKind::Buffer: return &kBufferFuture;
    case FutureKind::Handle: return &kHandleFuture;
    case FutureKind::Void: return &kVoidFuture;
  }
  return &kVoidFuture;
}

// The continuation slot: its own lock, so a wake never waits for a running step. Continuations
// are called only after the lock is released.
class ContinuationSlot {
 public:
  // After a poll that found the work still waiting.
  void store(VelmorantFutureContinuation continuation, std::uint64_t data) {
    VelmorantFutureContinuation call = nullptr;
    std::uint64_t call_data = 0;
    std::int8_t value = 1;
    {
      std::lock_guard lock(mutex_);
      switch (state_) {
        case State::Empty:
          state_ = State::Holding;
          continuation_ = continuation;
          data_ = data;
          break;
        case State::Woken:
          state_ = State::Empty;
          call = continuation;
          call_data = data;
          break;
        case State::Holding:
          call = std::exchange(continuation_, continuation);
          call_data = std::exchange(data_, data);
          break;
        case State::Cancelled:
          call = continuation;
          call_data = data;
          value = 0;
          break;
      }
    }
    if (call != nullptr) call(call_data, value);
  }

  void wake() {
    VelmorantFutureContinuation call = nullptr;
    std::uint64_t call_data = 0;
    {
      std::lock_guard lock(mutex_);
      if (state_ == State::Holding) {
        state_ = State::Empty;
        call = std::exchange(continuation_, nullptr);
        call_data = data_;
      } else if (state_ == State::Empty) {
        state_ = State::Woken;
      }
    }
    if (call != nullptr) call(call_data, 1);
  }

  void cancel() {
    VelmorantFutureContinuation call = nullptr;
    std::uint64_t call_data = 0;
    {
      std::lock_guard lock(mutex_);
      if (state_ == State::Holding) {
        call = std::exchange(continuation_, nullptr);
        call_data = data_;
      }
      state_ = State::Cancelled;
    }
    if (call != nullptr) call(call_data, 0);
  }

  bool cancelled() {
    std::lock_guard lock(mutex_);
    return state_ == State::Cancelled;
  }

 private:
  enum class State : std::uint8_t { Empty, Woken, Holding, Cancelled };
  std::mutex mutex_;
  State state_ = State::Empty;
  VelmorantFutureContinuation continuation_ = nullptr;
  std::uint64_t data_ = 0;
};

class PolledFuture : public std::enable_shared_from_this<PolledFuture> {
 public:
  explicit PolledFuture(FutureWork work) : body_(std::move(work)) {}

  // One poll: run a step unless the outcome is there; true when ready.
  bool step() {
    std::optional<FutureWork> finished;  // dropped after the lock is released
    bool ready = false;
    {
      std::lock_guard lock(body_mutex_);
      if (!outcome_ && body_) {
        std::weak_ptr<PolledFuture> weak = weak_from_this();
        const Waker waker([weak] {
          if (auto self = weak.lock()) self->slot_.wake();
        });
        std::optional<FutureOutcome> done;
        try {
          done = body_->poll(waker);
        } catch (...) {
          done = FutureOutcome::failed(current_exception_failure());
        }
        if (done) {
          outcome_ = std::move(done);
          finished = std::move(body_);
          body_.reset();
        }
      }
      ready = outcome_.has_value() || !body_;
    }
    return ready;
  }

  std::optional<FutureOutcome> complete() {
    std::optional<FutureWork> ended;
    std::optional<FutureOutcome> out;
    {
      std::lock_guard lock(body_mutex_);
      out = std::exchange(outcome_, std::nullopt);
      ended = std::move(body_);
      body_.reset();
    }
    return out;
  }

  void release() {
    slot_.cancel();
    std::optional<FutureWork> ended;
    std::optional<FutureOutcome> dropped;
    {
      std::lock_guard lock(body_mutex_);
      ended = std::move(body_);
      body_.reset();
      dropped = std::exchange(outcome_, std::nullopt);
    }
  }

  ContinuationSlot& slot() { return slot_; }

 private:
  std::mutex body_mutex_;
  std::optional<FutureOutcome> outcome_;
  std::optional<FutureWork> body_;
  ContinuationSlot slot_;
};

}  // namespace

std::uint64_t make_future(FutureKind kind, FutureWork work) {
  auto future = std::make_shared<PolledFuture>(std::move(work));
  return handles::insert(std::static_pointer_cast<void>(std::move(future)), kind_of(kind));
}

std::uint64_t make_ready_future(FutureKind kind, FutureOutcome outcome) {
  return make_future(kind, FutureWork(std::move(outcome)));
}

void future_poll(FutureKind kind, std::uint64_t handle, VelmorantFutureContinuation continuation, std::uint64_t data) {
  if (continuation == nullptr) return;
  auto found = handles::get(handle, kind_of(kind));
  if (!found) {
    continuation(data, 0);  // nothing to wait for: completing it reports the unknown handle
    return;
  }
  auto future = std::static_pointer_cast<PolledFuture>(std::move(*found));
  if (future->slot().cancelled()) {
    continuation(data, 0);
    return;
  }
  if (future->step()) {
    continuation(data, 0);
  } else {
    future->slot().store(continuation, data);
  }
}

Completion future_complete(FutureKind kind, std::uint64_t handle, CallStatus* status) noexcept {
  Completion out;
  try {
    // A released (or unknown) future has no outcome: cancelled, like a second completion.
    auto found = handles::get(handle, kind_of(kind));
    std::optional<FutureOutcome> outcome;
    if (found) outcome = std::static_pointer_cast<PolledFuture>(std::move(*found))->complete();
    if (!outcome) {
      if (status != nullptr) {
        status->code = 3;
        status->error_buf = empty_buffer();
      }
      return out;
    }
    if (outcome->code() != 0) {
      if (status != nullptr) {
        status->code = outcome->code();
        status->error_buf = outcome->take_buffer();
      }
      return out;
    }
    if (kind == FutureKind::Buffer) out.buffer = outcome->take_buffer();
    if (kind == FutureKind::Handle) out.handle = outcome->take_handle();
  } catch (...) {
    current_exception_failure().write_to(status);
  }
  return out;
}

void future_free(FutureKind kind, std::uint64_t handle) noexcept {
  try {
    auto found = handles::get(handle, kind_of(kind));
    if (!found) return;
    auto future = std::static_pointer_cast<PolledFuture>(std::move(*found));
    future->release();
    (void)handles::release(handle, kind_of(kind));
  } catch (...) {
    // a failure while dropping the work ends here; the future is gone all the same
  }
}

}  // namespace velmorant::abi
