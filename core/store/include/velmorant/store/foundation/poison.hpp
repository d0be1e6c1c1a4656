// A mutex that remembers that a holder ended abnormally.
//
// Some of the store's locks must be able to tell whether the thread that last held them was
// unwinding an exception when it let go: the protected state may be half-changed. A guard whose
// scope is left by an exception marks the lock poisoned; later holders ask `poisoned()` and
// behave as each operation says (most fail with a fixed "... lock poisoned" text).
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace velmorant {

class PoisonMutex {
 public:
  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  void poison() { poisoned_.store(true, std::memory_order_release); }
  std::mutex& raw() { return mutex_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

// RAII holder of a PoisonMutex. Leaving its scope through an exception poisons the mutex.
class PoisonGuard {
 public:
  explicit PoisonGuard(PoisonMutex& m) : mutex_(&m), lock_(m.raw()), exceptions_(std::uncaught_exceptions()) {}
  PoisonGuard(PoisonMutex& m, std::try_to_lock_t)
      : mutex_(&m), lock_(m.raw(), std::try_to_lock), exceptions_(std::uncaught_exceptions()) {}
  ~PoisonGuard() {
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) mutex_->poison();
  }
  PoisonGuard(const PoisonGuard&) = delete;
  PoisonGuard& operator=(const PoisonGuard&) = delete;

  bool owns_lock() const { return lock_.owns_lock(); }
  bool poisoned() const { return mutex_->poisoned(); }
  void unlock() { lock_.unlock(); }
  // For waiting on a condition variable while held.
  std::unique_lock<std::mutex>& lock() { return lock_; }

 private:
  PoisonMutex* mutex_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

}  // namespace velmorant
