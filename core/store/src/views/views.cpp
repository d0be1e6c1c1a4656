/*
 * Runs the background thread that keeps registered views up to date. publish numbers a change and
 * puts it on a channel; the view thread takes it off, merges bursts of background changes and
 * refreshes the live views outside the registry lock. It then adds the number of changes handled
 * to a progress count, on which wait_generation sleeps. Tasks share the channel but have their own
 * queue. Closing the sender lets the thread finish what is queued and stop, so close_hub does that
 * before joining.
 */
#include "velmorant/store/views/views.hpp"

#include <fmt/format.h>

#include <system_error>

#include "velmorant/store/foundation/thread_name.hpp"

namespace velmorant {
namespace views {
namespace {

constexpr std::string_view kThreadName = "velmorant-store-views";

template <class Set>
void unite(Set& into, const Set& from) {
  into.insert(from.begin(), from.end());
}

// Marks the view thread ended and wakes every waiter, whatever the reason it ended.
void mark_stopped(ViewProgress& progress) {
  {
    // Setting the flag under the lock keeps a waiter that has just checked it from going to sleep
    // and missing the wake.
    std::lock_guard<std::mutex> guard(progress.lock.raw());
    progress.stopped = true;
  }
  progress.advanced.notify_all();
}

}  // namespace

// ---- channel ----

ViewSender& ViewSender::operator=(ViewSender&& other) noexcept {
  if (this != &other) {
    // The channel held so far is closed first, so its receiver learns that nothing more will come.
    // Self-assignment must not get here, as it would close the channel being kept.
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

ViewSender::~ViewSender() { close(); }

// Can be called again without effect, since state_ is empty afterwards. Queued work stays for the
// receiver to drain.
void ViewSender::close() {
  if (!state_) return;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->sender_gone = true;
  }
  state_->ready.notify_all();
  state_.reset();
}

// False means the change was not queued, because this sender is closed or the receiver is gone.
bool ViewSender::send(NumberedChange change) {
  if (!state_) return false;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (state_->receiver_gone) return false;
    state_->queue.push_back(std::move(change));
  }
  state_->ready.notify_one();
  return true;
}

bool ViewSender::send_task(ViewTask task) {
  if (!state_) return false;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (state_->receiver_gone) return false;
    state_->tasks.push_back(std::move(task));
  }
  state_->ready.notify_one();
  return true;
}

ViewReceiver::~ViewReceiver() {
  if (!state_) return;
  std::deque<ViewTask> tasks;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->receiver_gone = true;
    state_->queue.clear();
    tasks.swap(state_->tasks);
  }
  // Dropped outside the lock: a task may hold the last reference to its view.
}

// Tasks go ahead of changes, whatever order they were sent in. The empty result comes once the
// sender is gone and both queues are drained.
std::optional<ViewReceiver::Work> ViewReceiver::next() {
  std::unique_lock<std::mutex> guard(state_->lock);
  state_->ready.wait(guard, [&] { return !state_->tasks.empty() || !state_->queue.empty() || state_->sender_gone; });
  Work work;
  if (!state_->tasks.empty()) {
    work.task = std::move(state_->tasks.front());
    state_->tasks.pop_front();
    return work;
  }
  if (state_->queue.empty()) return std::nullopt;
  work.change = std::move(state_->queue.front());
  state_->queue.pop_front();
  return work;
}

std::optional<NumberedChange> ViewReceiver::recv() {
  std::unique_lock<std::mutex> guard(state_->lock);
  state_->ready.wait(guard, [&] { return !state_->queue.empty() || state_->sender_gone; });
  if (state_->queue.empty()) return std::nullopt;
  NumberedChange change = std::move(state_->queue.front());
  state_->queue.pop_front();
  return change;
}

// An empty result means either that the deadline passed or that the sender closed with no change
// left. Tasks do not end this wait; they stay queued for next.
std::optional<NumberedChange> ViewReceiver::recv_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> guard(state_->lock);
  state_->ready.wait_until(guard, deadline, [&] { return !state_->queue.empty() || state_->sender_gone; });
  if (state_->queue.empty()) return std::nullopt;
  NumberedChange change = std::move(state_->queue.front());
  state_->queue.pop_front();
  return change;
}

std::optional<NumberedChange> ViewReceiver::try_recv() {
  std::lock_guard<std::mutex> guard(state_->lock);
  if (state_->queue.empty()) return std::nullopt;
  NumberedChange change = std::move(state_->queue.front());
  state_->queue.pop_front();
  return change;
}

Channel make_channel() {
  auto state = std::make_shared<ChannelState>();
  return Channel{ViewSender(state), ViewReceiver(state)};
}

// The sets are united and the work flags switch on if either side has them, but background
// survives just when both sides have it: one urgent change makes the whole batch urgent.
void merge_changes(ChangeSummary& into, const ChangeSummary& later) {
  unite(into.containers, later.containers);
  unite(into.accounts, later.accounts);
  unite(into.threads, later.threads);
  unite(into.label_accounts, later.label_accounts);
  into.outbox = into.outbox || later.outbox;
  into.ai_work = into.ai_work || later.ai_work;
  into.background = into.background && later.background;
}

// ---- registry and thread ----

void register_view(ViewHub& hub, const std::shared_ptr<LiveView>& view) {
  PoisonGuard guard(hub.registry.lock);
  if (guard.poisoned()) return;
  hub.registry.views.push_back(view);
}

// Holds the hub weakly so that the thread does not keep it alive, but shares ownership of the
// progress, which waiters may still need after the hub is gone. Leaving the loop by whichever
// break leads to mark_stopped.
void run_view_thread(ViewReceiver receiver, std::weak_ptr<ViewHub> weak_hub,
                     std::shared_ptr<ViewProgress> progress) {
  for (;;) {
    std::optional<ViewReceiver::Work> work = receiver.next();
    if (!work) break;
    if (work->task) {
      try {
        work->task();
      } catch (...) {
        // A task that fails leaves its view to finish the work when it is next used.
      }
      work->task = nullptr;
      continue;
    }
    std::optional<NumberedChange>& first = work->change;
    ChangeSummary changes = std::move(first->changes);
    // Counts the published changes in this batch, not the refreshes: three merged changes raise
    // processed from 4 to 7, in step with the numbers publish gives out.
    std::uint64_t count = 1;

    if (changes.background) {
      std::uint64_t delay_ms = ViewHub::kDefaultDebounceMs;
      if (auto hub = weak_hub.lock()) delay_ms = hub->debounce_ms;
      // The deadline is set once, by the first change, so a steady stream cannot keep pushing the
      // refresh back. With a delay of 100 ms, changes at 30 and 80 ms join the batch, while an
      // urgent one at 40 ms ends the wait at once.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
      bool urgent_seen = false;
      while (std::chrono::steady_clock::now() < deadline) {
        std::optional<NumberedChange> next = receiver.recv_until(deadline);
        if (!next) break;
        merge_changes(changes, next->changes);
        ++count;
        if (!next->changes.background) {
          urgent_seen = true;
          break;
        }
      }
      // Takes in what is already queued without waiting, which also merges a backlog when the
      // delay is zero.
      while (!urgent_seen) {
        std::optional<NumberedChange> next = receiver.try_recv();
        if (!next) break;
        merge_changes(changes, next->changes);
        ++count;
        if (!next->changes.background) urgent_seen = true;
      }
    }

    std::shared_ptr<ViewHub> hub = weak_hub.lock();
    if (!hub) break;
    std::vector<std::shared_ptr<LiveView>> live;
    {
      PoisonGuard guard(hub->registry.lock);
      if (guard.poisoned()) break;
      auto& entries = hub->registry.views;
      std::erase_if(entries, [](const std::weak_ptr<LiveView>& w) { return w.expired(); });
      live.reserve(entries.size());
      for (const auto& w : entries) {
        // Strong references are gathered under the lock and used after it, so a view can be
        // registered while others refresh.
        if (auto v = w.lock()) live.push_back(std::move(v));
      }
    }
    // Holding the hub through the refreshes would let this thread prolong its life.
    hub.reset();
    for (const auto& view : live) {
      try {
        view->refresh(changes);
      } catch (...) {
        // A view that fails keeps its old list and is asked again on the next change.
      }
    }
    // Released before the count moves, so a waiter that wakes does not find this batch still
    // holding a view.
    live.clear();
    {
      PoisonGuard guard(progress->lock);
      if (!guard.poisoned()) progress->processed += count;
    }
    progress->advanced.notify_all();
  }
  mark_stopped(*progress);
}

// The sender is installed after the thread has started; until then publish drops changes without
// numbering them. If the thread cannot be started, the hub is left without a sender.
Status start_view_thread(const std::shared_ptr<ViewHub>& hub) {
  Channel channel = make_channel();
  {
    PoisonGuard guard(hub->thread.lock);
    if (guard.poisoned()) return store_error("view lock poisoned");
    try {
      hub->thread.handle.emplace([receiver = std::move(channel.receiver), weak = std::weak_ptr<ViewHub>(hub),
                                  progress = hub->progress]() mutable {
        velmorant::detail::set_current_thread_name(kThreadName);
        run_view_thread(std::move(receiver), std::move(weak), std::move(progress));
      });
    } catch (const std::system_error& e) {
      return store_error(fmt::format("view thread: {}", e.code().message()));
    }
  }
  PoisonGuard guard(hub->sender.lock);
  // Returning here destroys the local sender, which closes the channel and lets the thread just
  // started end.
  if (guard.poisoned()) return store_error("view lock poisoned");
  hub->sender.sender.emplace(std::move(channel.sender));
  return {};
}

void publish(ViewHub& hub, ChangeSummary change) {
  PoisonGuard guard(hub.sender.lock);
  if (guard.poisoned() || !hub.sender.sender) return;
  // The number is taken under the sender lock, so numbers and queue order agree.
  const std::uint64_t number = hub.sent.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (!change.background) {
    std::uint64_t seen = hub.urgent.load(std::memory_order_acquire);
    // Raises urgent to this number unless it is already higher: 4 becomes 7 for change 7, but 9
    // stays. A failed exchange reloads seen, so the test is repeated on the current value.
    while (seen < number && !hub.urgent.compare_exchange_weak(seen, number, std::memory_order_acq_rel)) {
    }
  }
  (void)hub.sender.sender->send(NumberedChange{number, std::move(change)});
}

// True means queued, not run; a task still waiting when the receiver goes away is dropped.
bool run_on_view_thread(ViewHub& hub, ViewTask task) {
  PoisonGuard guard(hub.sender.lock);
  if (guard.poisoned() || !hub.sender.sender) return false;
  return hub.sender.sender->send_task(std::move(task));
}

void close_hub(ViewHub& hub) {
  {
    // Taken even when poisoned: the view thread must learn that nothing more will come.
    PoisonGuard guard(hub.sender.lock);
    // This has to come before the join: while a sender exists, the view thread waits for more work
    // and the join would not return.
    hub.sender.sender.reset();
  }
  std::optional<std::thread> handle;
  {
    PoisonGuard guard(hub.thread.lock);
    // Swapping the handle out leaves nothing for a second call to join, and the join itself runs
    // without the lock.
    handle.swap(hub.thread.handle);
  }
  if (!handle || !handle->joinable()) return;
  if (handle->get_id() == std::this_thread::get_id()) {
    // Closed from inside a refresh: the thread ends by itself once the channel is drained.
    handle->detach();
    return;
  }
  handle->join();
}

void wait_for_generation(const ViewHub& hub, std::uint64_t target) { wait_generation(*hub.progress, target); }

// Also returns when the view thread has stopped or the lock is poisoned, so returning does not
// prove that the target was reached.
void wait_generation(ViewProgress& progress, std::uint64_t target) {
  PoisonGuard guard(progress.lock);
  while (!guard.poisoned() && !progress.stopped && progress.processed < target) {
    progress.advanced.wait(guard.lock());
  }
}

}  // namespace views

// Destroying a std::thread that is still joinable calls std::terminate, which would end the whole
// process.
ViewHub::~ViewHub() {
  // A hub dropped without closing (only possible when the store never finished opening) must
  // not take a running thread down with it.
  if (thread.handle && thread.handle->joinable()) thread.handle->detach();
}

}  // namespace velmorant
