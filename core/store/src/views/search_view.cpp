/*
 * Holds a list of search results as a snapshot of thread ids and reads the rows of a page from the
 * store on demand. One lock guards the snapshot; a second, refresh_lock_, is held by install and
 * refresh_list from their start through the notification, so replacements run one at a time and
 * the observer hears of them in generation order. The snapshot's total is not the list length but
 * a boundary position that refresh_list moves as rows leave, while ViewChange and ViewPage report
 * the length as their total.
 */
#include "velmorant/store/documents/json_writer.hpp"
#include "velmorant/store/views/search_view.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <string>

#include "velmorant/store/foundation/store.hpp"

namespace velmorant {

SearchView::SearchView(std::shared_ptr<ReaderPool> readers, std::int64_t account, views::Snapshot initial)
    : readers_(std::move(readers)), account_(account), state_(std::move(initial)) {}

// A poisoned lock reads as generation 0, which is also the generation a newly registered view
// starts with.
std::uint64_t SearchView::generation() const {
  std::shared_lock lock(state_lock_.mutex);
  return state_lock_.is_poisoned() ? 0 : state_.generation;
}

std::uint32_t SearchView::count() const {
  std::shared_lock lock(state_lock_.mutex);
  return state_lock_.is_poisoned() ? 0 : static_cast<std::uint32_t>(state_.ids.size());
}

// The list length comes first, then the boundary that register_search_view receives as
// related_start: ten ids with the boundary at 7 give {10, 7}.
std::pair<std::uint32_t, std::uint32_t> SearchView::size() const {
  std::shared_lock lock(state_lock_.mutex);
  if (state_lock_.is_poisoned()) return {0, 0};
  return {static_cast<std::uint32_t>(state_.ids.size()), state_.total};
}

void SearchView::set_observer(std::shared_ptr<ViewObserver> observer) {
  views::set_observer(observer_, std::move(observer));
}

Status SearchView::notify(const ViewChange& change) { return views::notify_observer(observer_, change); }

Status SearchView::install(std::vector<std::int64_t> ids, std::uint32_t total) {
  std::lock_guard install_guard(refresh_lock_);
  ViewChange change;
  {
    views::ListWriteGuard guard(state_lock_);
    if (state_lock_.is_poisoned()) return std::unexpected(views::view_lock_poisoned());
    // An equal list keeps its generation and the observer is not called, so pages already read
    // still match the view.
    if (ids == state_.ids && total == state_.total) return {};
    const std::uint64_t next = state_.generation + 1;
    state_ = views::Snapshot(next, std::move(ids), total);
    change.generation = next;
    // ids was moved into the snapshot above, so the length has to come from state_.
    change.total = static_cast<std::uint32_t>(state_.ids.size());
    change.reset = true;
  }
  return notify(change);
}

Result<ThreadIds> SearchView::thread_ids() const {
  std::shared_lock lock(state_lock_.mutex);
  if (state_lock_.is_poisoned()) return std::unexpected(views::view_lock_poisoned());
  return ThreadIds{state_.ids, state_.generation};
}

Result<Positions> SearchView::positions(const std::vector<std::int64_t>& /*times*/) const {
  return std::unexpected(CoreError::invalid_argument("this view is not in time order"));
}

// Copies the wanted ids under the lock and queries after releasing it, so a slow read does not
// hold up a writer. The rows can therefore be newer than the list whose generation the page
// carries.
Result<ViewPage> SearchView::page(std::uint32_t start, std::uint32_t len) const {
  ViewPage page;
  page.start = start;
  std::vector<std::int64_t> ids;
  {
    std::shared_lock lock(state_lock_.mutex);
    if (state_lock_.is_poisoned()) return std::unexpected(views::view_lock_poisoned());
    const auto count = static_cast<std::uint32_t>(state_.ids.size());
    const std::uint32_t lo = std::min(start, count);
    // Taking the minimum before adding keeps the sum within count: with 10 ids, start 8 and len 5
    // give lo 8 and hi 10, while start 20 gives an empty range at 10.
    const std::uint32_t hi = lo + std::min(len, count - lo);
    ids.assign(state_.ids.begin() + lo, state_.ids.begin() + hi);
    page.generation = state_.generation;
    page.total = count;
  }
  if (ids.empty()) return page;
  const std::string json = json::ids_to_json(ids);
  auto rows = read::with_reader(*readers_, [&](db::Connection& conn) {
    return queries::list_rows_by_ids(conn, json, account_);
  });
  if (!rows) return std::unexpected(rows.error());
  page.rows.reserve(ids.size());
  for (std::int64_t id : ids) {
    if (auto found = rows->find(id); found != rows->end()) {
      page.rows.push_back(found->second);
    } else {
      // A thread the query did not return still takes its place, so rows[i] stays the row at
      // position start + i.
      ThreadRow placeholder;
      placeholder.thread_id = id;
      placeholder.account_id = account_;
      page.rows.push_back(std::move(placeholder));
    }
  }
  return page;
}

// Drops listed threads that the query no longer finds in the account and reports where the other
// touched ones now stand. The query runs without the state lock; refresh_lock_ keeps install from
// swapping the list meanwhile. An empty optional means no listed thread was touched, and the
// generation stands still.
Result<std::optional<ViewChange>> SearchView::refresh_list(const ChangeSummary& changes) {
  std::lock_guard refresh_guard(refresh_lock_);
  std::vector<std::int64_t> touched;
  {
    std::shared_lock lock(state_lock_.mutex);
    if (state_lock_.is_poisoned()) return std::unexpected(views::view_lock_poisoned());
    for (std::int64_t id : changes.threads) {
      if (state_.index.contains(id)) touched.push_back(id);
    }
  }
  if (touched.empty()) return std::optional<ViewChange>{};
  const std::string json = json::ids_to_json(touched);
  auto alive = read::with_reader(*readers_, [&](db::Connection& conn) {
    return queries::threads_of_account(conn, json, account_);
  });
  // A failed query returns before the snapshot is changed, so the old list stays.
  if (!alive) return std::unexpected(alive.error());

  ViewChange change;
  {
    views::ListWriteGuard guard(state_lock_);
    if (state_lock_.is_poisoned()) return std::unexpected(views::view_lock_poisoned());
    std::set<std::uint32_t> removed;
    std::vector<std::int64_t> kept_touched;
    for (std::int64_t id : touched) {
      auto found = state_.index.find(id);
      if (found == state_.index.end()) continue;
      if (alive->contains(id)) {
        kept_touched.push_back(id);
      } else {
        // Every position of the id goes: a list that names a thread twice loses both rows.
        for (std::uint32_t p = 0; p < state_.ids.size(); ++p) {
          if (state_.ids[p] == id) removed.insert(p);
        }
      }
    }
    std::vector<std::int64_t> ids;
    ids.reserve(state_.ids.size() - removed.size());
    // The boundary drops by one for each removed row in front of it. With ids {5, 7, 9, 7},
    // boundary 3 and thread 7 gone, positions 1 and 3 are removed, the list becomes {5, 9} and the
    // boundary 2.
    std::uint32_t boundary = state_.total;
    for (std::uint32_t p = 0; p < state_.ids.size(); ++p) {
      if (removed.contains(p)) {
        if (p < state_.total) --boundary;
        continue;
      }
      ids.push_back(state_.ids[p]);
    }
    const std::uint64_t next = state_.generation + 1;
    state_ = views::Snapshot(next, std::move(ids), boundary);
    // Removed positions refer to the old list but updated ones to the new list, so this lookup has
    // to follow the rebuilt index.
    for (std::int64_t id : kept_touched) change.updated.push_back(state_.index.at(id));
    std::sort(change.updated.begin(), change.updated.end());
    change.removed.assign(removed.begin(), removed.end());
    change.generation = next;
    change.total = static_cast<std::uint32_t>(state_.ids.size());
  }
  // The new list is already in place here, so an error means that the observer was not told.
  if (auto told = notify(change); !told) return std::unexpected(told.error());
  return std::optional<ViewChange>(std::move(change));
}

void SearchView::refresh(const ChangeSummary& changes) { (void)refresh_list(changes); }

namespace views {

std::shared_ptr<SearchView> register_search_view(Store& store, std::int64_t account,
                                                 const std::vector<std::int64_t>& ids, std::uint32_t related_start) {
  // The list starts at generation 0; the first install that differs from it makes generation 1.
  auto view = std::make_shared<SearchView>(store.readers, account, Snapshot(0, ids, related_start));
  register_view(store, view);
  return view;
}

Status install_search_results(SearchView& view, std::vector<std::int64_t> ids, std::uint32_t total) {
  return view.install(std::move(ids), total);
}

Status notify_observer(SearchView& view, const ViewChange& change) { return view.notify(change); }

std::pair<std::uint32_t, std::uint32_t> view_size(const SearchView& view) { return view.size(); }

}  // namespace views
}  // namespace velmorant
