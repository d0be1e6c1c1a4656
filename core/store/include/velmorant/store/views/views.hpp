// The view hub: how committed changes reach the live lists.
//
// Every commit that touched something is numbered and sent over an unbounded channel to one
// thread, "velmorant-store-views". That thread handles a change from the interactive lane at
// once; a change from the background lane opens a short window in which further changes are
// gathered and handled together. Handling means asking every registered live view to refresh.
// The hub counts the changes sent and handled, so that a caller who has just written can wait
// until the views show its own write (`views::wait_for_views`, declared in store.hpp).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/poison.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

struct Store;

// A list that follows the store. The view thread calls `refresh` after each handled change
// (merged changes when several were gathered). A view reports its own outcome to its observer;
// whatever it returns or throws here is ignored, and it is asked again on the next change.
class LiveView {
 public:
  virtual ~LiveView() = default;
  virtual void refresh(const ChangeSummary& changes) = 0;
};

// What the view thread has handled.
struct ViewProgress {
  PoisonMutex lock;
  std::uint64_t processed = 0;  // changes handled so far (under `lock`)
  bool stopped = false;         // the view thread has ended; nobody waits for it any more
  std::condition_variable advanced;
};

namespace views {

struct NumberedChange {
  std::uint64_t sequence = 0;
  ChangeSummary changes;
};

// Work a view hands to the view thread (finishing a list's load); run between refresh passes.
using ViewTask = std::function<void()>;

// The view channel: unbounded, first in first out, many senders in turn (through the hub's
// sender slot), one receiver. Tasks travel beside the changes and go first.
struct ChannelState {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<NumberedChange> queue;
  std::deque<ViewTask> tasks;
  bool sender_gone = false;
  bool receiver_gone = false;
};

class ViewSender {
 public:
  explicit ViewSender(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {}
  ViewSender(ViewSender&&) noexcept = default;
  ViewSender& operator=(ViewSender&&) noexcept;
  ~ViewSender();
  // False when the receiver has gone; the change is dropped.
  bool send(NumberedChange change);
  // False when the receiver has gone; the task is dropped.
  bool send_task(ViewTask task);

 private:
  void close();
  std::shared_ptr<ChannelState> state_;
};

class ViewReceiver {
 public:
  explicit ViewReceiver(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {}
  ViewReceiver(ViewReceiver&&) noexcept = default;
  ViewReceiver& operator=(ViewReceiver&&) noexcept = default;
  ~ViewReceiver();
  // Waits for the next change; empty once the sender is gone and nothing is left.
  std::optional<NumberedChange> recv();
  // The same, giving up at `deadline`.
  std::optional<NumberedChange> recv_until(std::chrono::steady_clock::time_point deadline);
  // The next change only if one is queued already.
  std::optional<NumberedChange> try_recv();
  // Waits for the next task or change, a task first; empty once the sender is gone and nothing
  // is left.
  struct Work {
    ViewTask task;                          // set when a task came
    std::optional<NumberedChange> change;   // otherwise the change
  };
  std::optional<Work> next();

 private:
  std::shared_ptr<ChannelState> state_;
};

struct Channel {
  ViewSender sender;
  ViewReceiver receiver;
};
Channel make_channel();

// Merges a later change into an earlier one: id sets are united, `outbox` and `ai_work` or-ed,
// and `background` stays set only when both were background changes.
void merge_changes(ChangeSummary& into, const ChangeSummary& later);

}  // namespace views

struct ViewHub {
  static constexpr std::uint64_t kDefaultDebounceMs = 250;

  std::shared_ptr<ViewProgress> progress = std::make_shared<ViewProgress>();
  struct Registry {
    PoisonMutex lock;
    std::vector<std::weak_ptr<LiveView>> views;  // in registration order
  } registry;
  struct SenderSlot {
    PoisonMutex lock;
    std::optional<views::ViewSender> sender;
  } sender;
  std::atomic<std::uint64_t> sent{0};    // number given to the last change sent
  std::atomic<std::uint64_t> urgent{0};  // the newest interactive change's number
  std::uint64_t debounce_ms = kDefaultDebounceMs;
  // The view thread, joined when the hub closes.
  struct ThreadSlot {
    PoisonMutex lock;
    std::optional<std::thread> handle;
  } thread;

  ViewHub() = default;
  ViewHub(const ViewHub&) = delete;
  ViewHub& operator=(const ViewHub&) = delete;
  ~ViewHub();
};

namespace views {

// Adds a weak reference to `view` to the hub's registry. With a poisoned registry lock the view
// is not added (it then never refreshes); nothing is reported.
void register_view(ViewHub& hub, const std::shared_ptr<LiveView>& view);
// The same with the store's hub.
void register_view(Store& store, const std::shared_ptr<LiveView>& view);

// The view thread's loop; returns when the channel is closed and drained, the hub is gone or the
// registry lock is poisoned. Marks `progress` stopped when it returns.
void run_view_thread(ViewReceiver receiver, std::weak_ptr<ViewHub> hub, std::shared_ptr<ViewProgress> progress);

// Makes the channel, starts "velmorant-store-views" on its receiving end and installs the
// sender in the hub ("view thread: {}", "view lock poisoned").
[[nodiscard]] Status start_view_thread(const std::shared_ptr<ViewHub>& hub);

// Numbers `change` and hands it to the view thread: `sent` grows by one, and for an interactive
// change `urgent` is raised to that number. Without a sender (not started, or closed) nothing
// happens; a poisoned sender lock drops the change.
void publish(ViewHub& hub, ChangeSummary change);

// Hands `task` to the view thread, to run before its next refresh pass. False (the task dropped)
// when there is no view thread to run it (not started, closed, or the sender lock poisoned).
[[nodiscard]] bool run_on_view_thread(ViewHub& hub, ViewTask task);

// Takes the sender away (the view thread then handles what is queued and ends) and joins the
// view thread.
void close_hub(ViewHub& hub);

// Blocks until the view thread has handled change number `target` (or has ended, or the
// progress lock is poisoned).
void wait_for_generation(const ViewHub& hub, std::uint64_t target);
// The same on the progress state itself: a target already reached returns at once, and a wait
// that finds the lock poisoned (now or on any wake) returns as if the views had caught up.
void wait_generation(ViewProgress& progress, std::uint64_t target);

}  // namespace views
}  // namespace velmorant
