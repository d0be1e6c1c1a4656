// An asynchronous call of an application callback: awaiting it (its first poll) calls the
// table's slot with a completion function and a callback data word naming a result cell; the
// application answers once, from any thread; the answer is lifted into the method's result or its
// declared error. The out record's callback is called exactly once for every call whose slot was
// called: after the answer was taken, or when the core stops waiting (the operation is dropped).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "abi/callbacks.hpp"
#include "velmorant/ai/operation.hpp"

namespace velmorant::abi {

// The application's answer, owned: its buffers are freed unless taken.
struct ForeignAnswer {
  ByteBuffer return_value = kZeroBuffer;
  CallStatus status{0, kZeroBuffer};

  ForeignAnswer() = default;
  ForeignAnswer(ByteBuffer value, CallStatus call_status) noexcept : return_value(value), status(call_status) {}
  ForeignAnswer(ForeignAnswer&& other) noexcept
      : return_value(std::exchange(other.return_value, kZeroBuffer)),
        status{other.status.code, std::exchange(other.status.error_buf, kZeroBuffer)} {}
  ForeignAnswer& operator=(ForeignAnswer&&) = delete;
  ~ForeignAnswer() {
    OwnedBuffer value(return_value);
    OwnedBuffer error(status.error_buf);
  }
};

namespace foreign_detail {

// Shared by the waiting call and the completion function; two references at creation.
class ResultCell {
 public:
  static ResultCell* create() { return new ResultCell(); }  // owned by its two references
  static ResultCell* from_data(std::uint64_t data) { return reinterpret_cast<ResultCell*>(data); }
  [[nodiscard]] std::uint64_t data() const { return reinterpret_cast<std::uint64_t>(this); }

  // The completion function's side.
  void deliver(ForeignAnswer answer);
  // The waiting call's side: the answer, or none with `waker` stored.
  std::optional<ForeignAnswer> take_or_wait(const Waker& waker);
  void unref() noexcept;

 private:
  ResultCell() = default;
  std::mutex mutex_;
  std::optional<ForeignAnswer> answer_;
  Waker waker_;
  std::atomic<int> refs_{2};
};

}  // namespace foreign_detail

// The completion functions handed to the application (with and without a result value); each
// takes over the reference of the cell its callback data names.
void complete_buffer(std::uint64_t callback_data, VelmorantForeignFutureResultBuffer result);
void complete_void(std::uint64_t callback_data, VelmorantForeignFutureResultVoid result);

// Calls the slot: the table, the callback data and the out record are given.
using ForeignStart = std::function<void(const void* table, std::uint64_t callback_data,
                                        VelmorantForeignFutureDroppedCallback* dropped)>;

template <class R>
class ForeignCall final : public operation_detail::Source<R> {
 public:
  using Finish = std::function<R(ForeignAnswer)>;
  ForeignCall(CallbackInterface which, ForeignStart start, Finish finish)
      : which_(which), start_(std::move(start)), finish_(std::move(finish)) {}
  ForeignCall(const ForeignCall&) = delete;
  ForeignCall& operator=(const ForeignCall&) = delete;

  ~ForeignCall() override {
    if (cell_ == nullptr) return;
    cell_->unref();
    notify_dropped();
  }

  std::optional<R> poll(const Waker& waker) override {
    if (finished_) return std::nullopt;
    if (cell_ == nullptr) {
      const void* table = &table_of<TableHead>(which_);
      cell_ = foreign_detail::ResultCell::create();
      try {
        start_(table, cell_->data(), &dropped_);
      } catch (...) {
        cell_->unref();
        cell_->unref();
        cell_ = nullptr;
        throw;
      }
      // `start_` stays: what it holds (the proxy with its handle) lives as long as the call.
    }
    std::optional<ForeignAnswer> answer = cell_->take_or_wait(waker);
    if (!answer) return std::nullopt;
    std::exchange(cell_, nullptr)->unref();
    finished_ = true;
    std::optional<R> outcome;
    try {
      outcome.emplace(finish_(std::move(*answer)));
    } catch (...) {
      notify_dropped();
      throw;
    }
    notify_dropped();
    return outcome;
  }

 private:
  void notify_dropped() noexcept {
    if (notified_) return;
    notified_ = true;
    if (dropped_.callback != nullptr) dropped_.callback(dropped_.callback_data);
  }

  static void nothing(std::uint64_t) {}

  CallbackInterface which_;
  ForeignStart start_;
  Finish finish_;
  foreign_detail::ResultCell* cell_ = nullptr;
  VelmorantForeignFutureDroppedCallback dropped_{0, &ForeignCall::nothing};
  bool finished_ = false;
  bool notified_ = false;
};

// The answer of a method with a result value T and declared error E (catch-all made by `failed`).
template <class T, class E>
[[nodiscard]] std::expected<T, E> foreign_result(ForeignAnswer answer, const std::function<E(std::string)>& failed) {
  if (answer.status.code == 0) {
    auto value = try_lift<T>(std::exchange(answer.return_value, kZeroBuffer));
    if (!value) return std::unexpected(failed(foreign_error_text(value.error().message)));
    return std::move(*value);
  }
  return std::unexpected(foreign_error<E>(answer.status, failed));
}

template <class E>
[[nodiscard]] std::expected<void, E> foreign_void(ForeignAnswer answer, const std::function<E(std::string)>& failed) {
  if (answer.status.code == 0) return {};
  return std::unexpected(foreign_error<E>(answer.status, failed));
}

template <class R>
[[nodiscard]] Operation<R> foreign_call(CallbackInterface which, ForeignStart start, std::function<R(ForeignAnswer)> finish) {
  return Operation<R>::from_source(std::make_unique<ForeignCall<R>>(which, std::move(start), std::move(finish)));
}

}  // namespace velmorant::abi
