#pragma once

// The application's window onto one live thread list. The core owns the list and may change it at
// any moment; the model keeps up to 12 pages of 100 rows, fetches a missing page when one of its
// rows is asked for, and learns of changes through its own observer on the view (the bridge),
// which queues each change on the core's view thread and has the main thread apply it. Every
// applied change of a newer generation is passed on to `onChange`; the cached rows it left as
// they were are kept at their new places when it follows the model's generation, and the rest of
// the cache is dropped.
//
// Main thread only, except ObserverBridge::changed (the core's view thread).

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "velmorant/bindings/mail_view_protocol.hpp"
#include "velmorant/models/main_queue.hpp"

namespace velmorant::models {

class ListModel : public std::enable_shared_from_this<ListModel> {
 public:
  static constexpr std::int64_t pageSize = 100;
  static constexpr std::size_t kPageCap = 12;
  static constexpr std::int64_t kNearWindow = 100;
  static constexpr double kFirstRetryDelay = 0.25;  // seconds, doubled after each retry
  static constexpr double kLastRetryDelay = 8.0;

  // The observer the model installs on its view: queues changes on the core's thread and has the
  // main thread apply them.
  class ObserverBridge final : public bindings::ViewObserver,
                               public std::enable_shared_from_this<ObserverBridge> {
   public:
    explicit ObserverBridge(std::shared_ptr<MainQueue> queue) : queue_(std::move(queue)) {}
    void changed(bindings::ViewChange change) override;

   private:
    friend class ListModel;
    std::shared_ptr<MainQueue> queue_;
    std::mutex lock_;
    std::vector<bindings::ViewChange> queued_;  // guarded by lock_
    std::weak_ptr<ListModel> model_;            // main thread only; cleared by detach
  };

  // When the first page's rows are read: at creation, or (for a list not shown yet, such as the
  // inbox's splits behind the one a window opens on) when a row is first asked for, the creation
  // then reading only the list's length and generation.
  enum class FirstPage { now, whenAsked };

  // Reads the view's spec, installs the bridge and reads page 0 (a failure schedules retries).
  static std::shared_ptr<ListModel> create(std::shared_ptr<bindings::MailViewProtocol> view,
                                           std::shared_ptr<MainQueue> queue, FirstPage first = FirstPage::now);
  ListModel(const ListModel&) = delete;
  ListModel& operator=(const ListModel&) = delete;

  [[nodiscard]] const std::shared_ptr<bindings::MailViewProtocol>& view() const { return view_; }
  [[nodiscard]] const bindings::ViewSpec& spec() const { return spec_; }
  [[nodiscard]] std::int64_t count() const { return count_; }
  [[nodiscard]] std::optional<std::uint64_t> generation() const { return generation_; }

  // Called after each applied change.
  std::function<void(const bindings::ViewChange&)> onChange;

  // The row at a list index, its page fetched when needed; nothing for an index outside the list
  // or a row whose page is not available (which sets the missed-rows flag).
  [[nodiscard]] std::optional<bindings::RowSummary> row(std::int64_t index);
  // The first index within 100 rows either side of `near` whose thread is `threadId`.
  [[nodiscard]] std::optional<std::int64_t> indexOfThread(std::int64_t threadId, std::int64_t near);
  // Every thread of the list in row order, when the view's answer is of the model's generation.
  [[nodiscard]] std::optional<std::vector<std::int64_t>> threadIds();
  // Whether a row was asked for and missing since the last call; clears the flag.
  [[nodiscard]] bool takeMissedRows();
  // Applies every queued change now.
  void applyPendingChanges();
  // Stops the model learning of changes (it still serves and fetches rows).
  void detach();

  [[nodiscard]] const std::shared_ptr<ObserverBridge>& bridge() const { return bridge_; }
  [[nodiscard]] std::size_t cachedPages() const { return pages_.size(); }

 private:
  ListModel(std::shared_ptr<bindings::MailViewProtocol> view, std::shared_ptr<MainQueue> queue);
  void readFirstPage(FirstPage first);
  void storePage(std::vector<bindings::RowSummary> rows, std::int64_t page);
  void fetchPage(std::int64_t page);
  void scheduleRetry();
  void retryFirstPage();
  void apply(const bindings::ViewChange& change);
  // The cached pages, in the order they were stored, whose every row after `change` is a cached
  // row it neither inserted nor updated, made of those rows (moved out of the cache).
  std::vector<std::pair<std::int64_t, std::vector<bindings::RowSummary>>> carryPages(
      const bindings::ViewChange& change);

  std::shared_ptr<bindings::MailViewProtocol> view_;
  std::shared_ptr<MainQueue> queue_;
  bindings::ViewSpec spec_;
  std::int64_t count_ = 0;
  std::optional<std::uint64_t> generation_;
  std::unordered_map<std::int64_t, std::vector<bindings::RowSummary>> pages_;
  std::deque<std::int64_t> pageOrder_;  // oldest store first
  std::unordered_set<std::int64_t> aheadPages_;
  bool missedRows_ = false;
  double retryDelay_ = kFirstRetryDelay;
  std::shared_ptr<ObserverBridge> bridge_;
};

// Where a row index lands after `change`; nothing when the list is empty after it.
[[nodiscard]] std::optional<std::int64_t> remapIndex(const bindings::ViewChange& change, std::int64_t index);
// Whether `change` removed the row at `index` (0 to 4,294,967,295).
[[nodiscard]] bool removes(const bindings::ViewChange& change, std::int64_t index);

}  // namespace velmorant::models
