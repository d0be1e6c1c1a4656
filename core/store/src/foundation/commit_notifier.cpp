#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/search/coarse_index.hpp"
#include "velmorant/store/search/date_index.hpp"
#include "velmorant/store/views/views.hpp"

namespace velmorant::store {
namespace {

// Copies the installed callback out of its slot, so that it is called with the lock released.
template <class Callback>
std::shared_ptr<const Callback> installed(WakeSlot<Callback>& slot) {
  PoisonGuard guard(slot.lock);
  if (guard.poisoned()) return nullptr;
  return slot.callback;
}

}  // namespace

void publish_change(WakeSlot<SyncWake>& sync, WakeSlot<AiWake>& ai, ViewHub& views, ChangeSummary change) {
  // A commit that changed only stored vectors or message dates concerns no listener here.
  if (change.empty()) return;
  // The write has committed: a listener that throws must not keep the others from hearing of it.
  if (auto wake = installed(sync); wake && *wake) {
    try {
      (*wake)(change);
    } catch (...) {
    }
  }
  if (change.ai_work) {
    if (auto wake = installed(ai); wake && *wake) {
      try {
        (*wake)();
      } catch (...) {
      }
    }
  }
  views::publish(views, std::move(change));
}

CommitNotifier make_commit_notifier(std::shared_ptr<WakeSlot<SyncWake>> sync, std::shared_ptr<WakeSlot<AiWake>> ai,
                                    std::shared_ptr<ViewHub> views, std::shared_ptr<search::CoarseIndex> coarse,
                                    std::shared_ptr<search::DateIndex> dates) {
  return [sync = std::move(sync), ai = std::move(ai), views = std::move(views), coarse = std::move(coarse),
          dates = std::move(dates)](ChangeSummary change) {
    if (dates) {
      if (change.all_messages) {
        dates->note_all_changed();
      } else if (!change.messages.empty()) {
        dates->note_changed(change.messages);
      }
    }
    change.messages.clear();
    change.all_messages = false;
    if (coarse) {
      if (change.all_vectors) {
        coarse->note_all_changed();
      } else if (!change.vectors.empty()) {
        coarse->note_changed(change.vectors);
      }
    }
    change.vectors.clear();
    change.all_vectors = false;
    publish_change(*sync, *ai, *views, std::move(change));
  };
}

}  // namespace velmorant::store
