/*
 * Stores a view's observer and calls it with changes, keeping both the call and the release of a
 * replaced observer outside the slot's lock.
 */
#include "velmorant/store/views/view_change.hpp"

#include <utility>

namespace velmorant::views {

void set_observer(ObserverSlot& slot, std::shared_ptr<ViewObserver> observer) {
  std::shared_ptr<ViewObserver> previous;
  {
    PoisonGuard guard(slot.lock);
    previous = std::exchange(slot.observer, std::move(observer));
  }
  // The previous observer is released here, outside the lock.
}

Status notify_observer(ObserverSlot& slot, const ViewChange& change) {
  std::shared_ptr<ViewObserver> observer;
  {
    PoisonGuard guard(slot.lock);
    if (guard.poisoned()) return std::unexpected(view_lock_poisoned());
    // The copy keeps the observer alive during the call, even if set_observer replaces it
    // meanwhile.
    observer = slot.observer;
  }
  if (observer) observer->changed(change);
  return {};
}

CoreError view_lock_poisoned() { return CoreError::store(std::string(kViewLockPoisoned)); }

}  // namespace velmorant::views
