#include "abi/foreign_call.hpp"

namespace velmorant::abi {
namespace foreign_detail {

void ResultCell::deliver(ForeignAnswer answer) {
  Waker to_wake;
  {
    std::lock_guard lock(mutex_);
    if (answer_) return;  // a second answer breaks the contract; the first counts
    answer_.emplace(std::move(answer));
    to_wake = std::exchange(waker_, Waker());
  }
  to_wake.wake();
}

std::optional<ForeignAnswer> ResultCell::take_or_wait(const Waker& waker) {
  std::lock_guard lock(mutex_);
  if (answer_) {
    std::optional<ForeignAnswer> out;
    out.emplace(std::move(*answer_));
    answer_.reset();
    return out;
  }
  waker_ = waker;
  return std::nullopt;
}

void ResultCell::unref() noexcept {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

}  // namespace foreign_detail

void complete_buffer(std::uint64_t callback_data, VelmorantForeignFutureResultBuffer result) {
  auto* cell = foreign_detail::ResultCell::from_data(callback_data);
  try {
    cell->deliver(ForeignAnswer(result.return_value, result.call_status));
  } catch (...) {
    fatal("failure while storing the answer of an asynchronous callback call");
  }
  cell->unref();
}

void complete_void(std::uint64_t callback_data, VelmorantForeignFutureResultVoid result) {
  auto* cell = foreign_detail::ResultCell::from_data(callback_data);
  try {
    cell->deliver(ForeignAnswer(kZeroBuffer, result.call_status));
  } catch (...) {
    fatal("failure while storing the answer of an asynchronous callback call");
  }
  cell->unref();
}

}  // namespace velmorant::abi
