// What every live list shares: the change record it publishes, the pages and id lists it reads,
// the observer slot it tells of each change, and the readers-writer lock over its list.
//
// A list's generation starts at 0 and grows by exactly one with every change it publishes, so an
// observer sees consecutive generations; every read returns the generation read under the same
// lock as the data it returns. Observers are called with no list lock and no observer lock held,
// so an observer may call back into its view.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/poison.hpp"
#include "velmorant/store/reads/list_pages.hpp"

namespace velmorant {

// One change of a live list: positions removed (in the list before), inserted and updated (in the
// list after), each ascending; `reset` asks for the whole list again (the lists are then empty).
// A row that moved is removed at its old place and inserted at its new one, never updated.
struct ViewChange {
  std::vector<std::uint32_t> removed;
  std::vector<std::uint32_t> inserted;
  std::vector<std::uint32_t> updated;
  std::uint64_t generation = 0;
  std::uint32_t total = 0;
  bool reset = false;
  friend bool operator==(const ViewChange&, const ViewChange&) = default;
};

// Told of every change of the view it observes; called with no view lock held.
class ViewObserver {
 public:
  virtual ~ViewObserver() = default;
  virtual void changed(const ViewChange& change) = 0;
};

struct ViewPage {
  std::vector<ThreadRow> rows;
  std::uint64_t generation = 0;
  std::uint32_t start = 0;
  std::uint32_t total = 0;
};

// Every thread id of a list in list order, with the generation they were read at.
struct ThreadIds {
  std::vector<std::int64_t> ids;
  std::uint64_t generation = 0;
  friend bool operator==(const ThreadIds&, const ThreadIds&) = default;
};

// Where rows of the given times fall in a list: one index per time, in the order asked.
struct Positions {
  std::uint64_t generation = 0;
  std::vector<std::uint32_t> indices;
  friend bool operator==(const Positions&, const Positions&) = default;
};

namespace views {

inline constexpr std::string_view kViewLockPoisoned = "view lock poisoned";

// The one observer of a view, behind a mutex of its own (apart from the list lock).
struct ObserverSlot {
  PoisonMutex lock;
  std::shared_ptr<ViewObserver> observer;
};

// Swaps the observer in (none stops notifications); the previous one is released outside the lock.
void set_observer(ObserverSlot& slot, std::shared_ptr<ViewObserver> observer);

// Hands the change to the slot's observer, if any, with no lock held. "view lock poisoned" when
// the observer mutex is.
[[nodiscard]] Status notify_observer(ObserverSlot& slot, const ViewChange& change);

// A list's readers-writer lock. A writer that leaves its scope by an exception poisons it: the
// list may be half-changed, and every later operation fails ("view lock poisoned").
struct ListLock {
  mutable std::shared_mutex mutex;
  std::atomic<bool> poisoned{false};
  bool is_poisoned() const { return poisoned.load(std::memory_order_acquire); }
};

class ListWriteGuard {
 public:
  explicit ListWriteGuard(ListLock& lock)
      : lock_(lock.mutex), poisoned_(lock.poisoned), exceptions_(std::uncaught_exceptions()) {}
  ~ListWriteGuard() {
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
      poisoned_.store(true, std::memory_order_release);
    }
  }
  ListWriteGuard(const ListWriteGuard&) = delete;
  ListWriteGuard& operator=(const ListWriteGuard&) = delete;
  void unlock() { lock_.unlock(); }

 private:
  std::unique_lock<std::shared_mutex> lock_;
  std::atomic<bool>& poisoned_;
  int exceptions_;
};

// CoreError::Store "view lock poisoned".
[[nodiscard]] CoreError view_lock_poisoned();

}  // namespace views
}  // namespace velmorant
