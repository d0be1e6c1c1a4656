#pragma once

// Application objects behind odd 64-bit handles: 1, 3, 5 ... per map, never reused. One map per
// callback interface, one for pending core-future continuations, one for callback tasks. Each
// operation holds the map's lock only for the dictionary work; the object is released (or
// called) by the caller after the lock is gone.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "velmorant/bindings/runtime/binding_error.hpp"

namespace velmorant::bindings {

// Handles the application gives out are odd; the core's own objects are even.
constexpr bool isApplicationHandle(std::uint64_t handle) { return (handle & 1) != 0; }

template <class T>
class HandleMap {
 public:
  std::uint64_t insert(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    return insertLocked(std::move(object));
  }

  [[nodiscard]] std::expected<std::shared_ptr<T>, BindingError> get(std::uint64_t handle) const {
    std::lock_guard lock(mutex_);
    auto found = map_.find(handle);
    if (found == map_.end()) return std::unexpected(BindingError::unexpectedStaleHandle());
    return found->second;
  }

  // Stores the same object under a new handle as well.
  [[nodiscard]] std::expected<std::uint64_t, BindingError> clone(std::uint64_t handle) {
    std::lock_guard lock(mutex_);
    auto found = map_.find(handle);
    if (found == map_.end()) return std::unexpected(BindingError::unexpectedStaleHandle());
    return insertLocked(found->second);
  }

  [[nodiscard]] std::expected<std::shared_ptr<T>, BindingError> remove(std::uint64_t handle) {
    std::lock_guard lock(mutex_);
    auto found = map_.find(handle);
    if (found == map_.end()) return std::unexpected(BindingError::unexpectedStaleHandle());
    auto object = std::move(found->second);
    map_.erase(found);
    return object;
  }

  [[nodiscard]] std::size_t size() const {
    std::lock_guard lock(mutex_);
    return map_.size();
  }

 private:
  std::uint64_t insertLocked(std::shared_ptr<T> object) {
    std::uint64_t handle = next_;
    next_ += 2;
    map_.emplace(handle, std::move(object));
    return handle;
  }

  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<T>> map_;
  std::uint64_t next_ = 1;
};

}  // namespace velmorant::bindings
