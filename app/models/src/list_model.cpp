#include "velmorant/models/list_model.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace velmorant::models {

using bindings::RowSummary;
using bindings::ViewChange;

void ListModel::ObserverBridge::changed(ViewChange change) {
  {
    std::lock_guard hold(lock_);
    queued_.push_back(std::move(change));
  }
  // One task per notification; each drains whatever is queued by then.
  // The task holds nothing strongly: a queue that is never drained keeps nothing alive.
  std::weak_ptr<ObserverBridge> weak = weak_from_this();
  queue_->post([weak] {
    auto bridge = weak.lock();
    if (!bridge) return;
    requireMainThread(*bridge->queue_, "a list change");
    auto model = bridge->model_.lock();
    if (!model) return;
    model->applyPendingChanges();
  });
}

ListModel::ListModel(std::shared_ptr<bindings::MailViewProtocol> view, std::shared_ptr<MainQueue> queue)
    : view_(std::move(view)), queue_(std::move(queue)) {}

std::shared_ptr<ListModel> ListModel::create(std::shared_ptr<bindings::MailViewProtocol> view,
                                             std::shared_ptr<MainQueue> queue, FirstPage first) {
  std::shared_ptr<ListModel> model(new ListModel(std::move(view), std::move(queue)));
  model->spec_ = model->view_->spec();
  model->bridge_ = std::make_shared<ObserverBridge>(model->queue_);
  model->bridge_->model_ = model;
  model->view_->setObserver(model->bridge_);
  model->readFirstPage(first);
  return model;
}

void ListModel::readFirstPage(FirstPage when) {
  // An empty page gives the length and the generation together, without reading a row.
  auto first = view_->page(0, when == FirstPage::now ? static_cast<std::uint32_t>(pageSize) : 0);
  if (!first) {
    scheduleRetry();
    return;
  }
  count_ = first->total;
  generation_ = first->generation;
  if (when == FirstPage::now) storePage(std::move(first->rows), 0);
}

void ListModel::storePage(std::vector<RowSummary> rows, std::int64_t page) {
  pages_.insert_or_assign(page, std::move(rows));
  pageOrder_.erase(std::remove(pageOrder_.begin(), pageOrder_.end(), page), pageOrder_.end());
  pageOrder_.push_back(page);
  if (pageOrder_.size() > kPageCap) {
    pages_.erase(pageOrder_.front());
    pageOrder_.pop_front();
  }
}

void ListModel::fetchPage(std::int64_t page) {
  auto fetched = view_->page(static_cast<std::uint32_t>(page * pageSize), static_cast<std::uint32_t>(pageSize));
  if (!fetched) return;
  if (!generation_ || fetched->generation != *generation_) {
    aheadPages_.insert(page);
    return;
  }
  storePage(std::move(fetched->rows), page);
}

std::optional<RowSummary> ListModel::row(std::int64_t index) {
  if (index < 0 || index >= count_) return std::nullopt;
  const std::int64_t page = index / pageSize;
  if (!pages_.contains(page) && !aheadPages_.contains(page)) fetchPage(page);
  if (auto found = pages_.find(page); found != pages_.end()) {
    const auto slot = static_cast<std::size_t>(index % pageSize);
    if (slot < found->second.size()) return found->second[slot];
    return std::nullopt;
  }
  missedRows_ = true;
  return std::nullopt;
}

std::optional<std::int64_t> ListModel::indexOfThread(std::int64_t threadId, std::int64_t near) {
  if (count_ <= 0) return std::nullopt;
  const std::int64_t lo = near - kNearWindow < 0 ? 0 : std::min(near - kNearWindow, count_ - 1);
  const std::int64_t hi = std::min(count_ - 1, std::max(lo, near + kNearWindow));
  for (std::int64_t i = lo; i <= hi; ++i) {
    const std::int64_t page = i / pageSize;
    if (!pages_.contains(page) && !aheadPages_.contains(page)) fetchPage(page);
    auto found = pages_.find(page);
    if (found == pages_.end()) {
      missedRows_ = true;
      continue;
    }
    const auto slot = static_cast<std::size_t>(i % pageSize);
    if (slot < found->second.size() && found->second[slot].threadId == threadId) return i;
  }
  return std::nullopt;
}

std::optional<std::vector<std::int64_t>> ListModel::threadIds() {
  auto answer = view_->threadIds();
  if (!answer) return std::nullopt;
  if (!generation_ || answer->generation != *generation_) return std::nullopt;
  return std::move(answer->ids);
}

bool ListModel::takeMissedRows() { return std::exchange(missedRows_, false); }

void ListModel::scheduleRetry() {
  if (!(retryDelay_ <= kLastRetryDelay)) return;  // also stops on a delay that is not a number
  const double delay = retryDelay_;
  retryDelay_ = 2 * delay;
  std::weak_ptr<ListModel> weak = weak_from_this();
  const auto after = std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(delay * 1000)));
  queue_->postAfter(after, [weak] {
    auto model = weak.lock();
    if (!model) return;
    requireMainThread(*model->queue_, "a list's first-page retry");
    model->retryFirstPage();
  });
}

void ListModel::retryFirstPage() {
  if (generation_) return;  // a change arrived meanwhile
  auto first = view_->page(0, static_cast<std::uint32_t>(pageSize));
  if (!first) {
    scheduleRetry();
    return;
  }
  apply(ViewChange{first->generation, first->total, true, {}, {}, {}});
  storePage(std::move(first->rows), 0);
}

std::vector<std::pair<std::int64_t, std::vector<RowSummary>>> ListModel::carryPages(const ViewChange& change) {
  std::vector<std::pair<std::int64_t, std::vector<RowSummary>>> carried;
  const auto total = static_cast<std::int64_t>(change.total);
  const auto& removed = change.removed;
  const auto& inserted = change.inserted;
  const auto& updated = change.updated;
  std::vector<std::pair<std::vector<RowSummary>*, std::size_t>> sources;
  for (const std::int64_t page : pageOrder_) {
    const std::int64_t start = page * pageSize;
    const std::int64_t end = std::min(total, start + pageSize);
    if (start >= end) continue;
    // Where each row of the page stood before the change: after the rows inserted above it are
    // taken away, the rows removed at or above it are added back.
    sources.clear();
    auto nextRemoved = removed.begin();
    for (std::int64_t i = start; i < end; ++i) {
      const auto at = static_cast<std::uint32_t>(i);
      if (std::binary_search(inserted.begin(), inserted.end(), at) ||
          std::binary_search(updated.begin(), updated.end(), at))
        break;
      std::int64_t before = i - (std::lower_bound(inserted.begin(), inserted.end(), at) - inserted.begin());
      before += nextRemoved - removed.begin();
      while (nextRemoved != removed.end() && static_cast<std::int64_t>(*nextRemoved) <= before) {
        ++nextRemoved;
        ++before;
      }
      auto found = pages_.find(before / pageSize);
      const auto slot = static_cast<std::size_t>(before % pageSize);
      if (found == pages_.end() || slot >= found->second.size()) break;
      sources.emplace_back(&found->second, slot);
    }
    if (static_cast<std::int64_t>(sources.size()) != end - start) continue;
    // Each row before the change stands at one place after it, so no other page takes it.
    std::vector<RowSummary> rows;
    rows.reserve(sources.size());
    for (const auto& [from, slot] : sources) rows.push_back(std::move((*from)[slot]));
    carried.emplace_back(page, std::move(rows));
  }
  return carried;
}

void ListModel::apply(const ViewChange& change) {
  if (generation_ && *generation_ >= change.generation) return;
  const ViewChange delivered =
      generation_ ? change : ViewChange{change.generation, change.total, true, {}, {}, {}};
  // A change that follows the model's generation carries the cached rows it left as they were
  // (shifted by the rows removed and inserted above them): an archive then redraws the list
  // without reading its page again. Any other change drops the cache.
  std::vector<std::pair<std::int64_t, std::vector<RowSummary>>> carried;
  if (generation_ && !change.reset && change.generation == *generation_ + 1) carried = carryPages(change);
  pages_.clear();
  pageOrder_.clear();
  aheadPages_.clear();
  generation_ = change.generation;
  count_ = change.total;
  for (auto& [page, rows] : carried) storePage(std::move(rows), page);
  if (onChange) onChange(delivered);
}

void ListModel::applyPendingChanges() {
  std::vector<ViewChange> taken;
  {
    std::lock_guard hold(bridge_->lock_);
    taken.swap(bridge_->queued_);
  }
  // onChange may drop the last outside reference to the model.
  auto keep = shared_from_this();
  for (const ViewChange& change : taken) apply(change);
}

void ListModel::detach() {
  view_->setObserver(nullptr);
  bridge_->model_.reset();
}

std::optional<std::int64_t> remapIndex(const ViewChange& change, std::int64_t index) {
  const auto total = static_cast<std::int64_t>(change.total);
  if (total == 0) return std::nullopt;
  if (change.reset) return std::min(index, total - 1);
  // A list that was empty had no row under the cursor: the rows coming in start at the top (every
  // one of them would otherwise push the cursor down, to the last).
  const auto before = total + static_cast<std::int64_t>(change.removed.size()) -
                      static_cast<std::int64_t>(change.inserted.size());
  if (before <= 0) return 0;
  const auto below = std::count_if(change.removed.begin(), change.removed.end(),
                                   [&](std::uint32_t removed) { return static_cast<std::int64_t>(removed) < index; });
  index -= below;
  for (const std::uint32_t inserted : change.inserted) {
    if (index >= static_cast<std::int64_t>(inserted)) ++index;
  }
  return std::clamp<std::int64_t>(index, 0, total - 1);
}

bool removes(const ViewChange& change, std::int64_t index) {
  if (index < 0 || index > std::numeric_limits<std::uint32_t>::max()) return false;
  return std::find(change.removed.begin(), change.removed.end(), static_cast<std::uint32_t>(index)) !=
         change.removed.end();
}

}  // namespace velmorant::models
