// The live result list of a search session: the ordered thread ids of one search outcome. Rows
// come from the store page by page; the view thread keeps the list truthful after each commit
// (threads that are deleted or leave the account drop out, changed ones are reported), and the
// session installs each new outcome into the same view. It never adds threads by itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/reads/list_pages.hpp"
#include "velmorant/store/foundation/poison.hpp"
#include "velmorant/store/foundation/read.hpp"
#include "velmorant/store/views/view_change.hpp"
#include "velmorant/store/views/view_snapshot.hpp"
#include "velmorant/store/views/views.hpp"

namespace velmorant {

struct Store;

class SearchView final : public LiveView {
 public:
  SearchView(std::shared_ptr<ReaderPool> readers, std::int64_t account, views::Snapshot initial);

  std::int64_t account() const { return account_; }
  // 0 when the list lock is poisoned.
  std::uint64_t generation() const;
  std::uint32_t count() const;
  // Rows `start` up to `start + len` (clamped to the list), one per id: a placeholder for a thread
  // that no longer exists in the account.
  [[nodiscard]] Result<ViewPage> page(std::uint32_t start, std::uint32_t len) const;
  void set_observer(std::shared_ptr<ViewObserver> observer);
  // Every listed id in result order with the generation; "view lock poisoned" when the list lock is.
  [[nodiscard]] Result<ThreadIds> thread_ids() const;
  // Results are in ranking order, not time order: always InvalidArgument "this view is not in time
  // order".
  [[nodiscard]] Result<Positions> positions(const std::vector<std::int64_t>& times) const;

  // Drops the threads the change deleted or moved out of the account and reports the ones it
  // touched; publishes one change when any listed thread was touched.
  void refresh(const ChangeSummary& changes) override;
  // The same, with the outcome: the published change, or nothing when no listed thread was touched.
  [[nodiscard]] Result<std::optional<ViewChange>> refresh_list(const ChangeSummary& changes);

  // Behind `views::install_search_results`, `views::notify_observer` and `views::view_size`.
  [[nodiscard]] Status install(std::vector<std::int64_t> ids, std::uint32_t total);
  [[nodiscard]] Status notify(const ViewChange& change);
  std::pair<std::uint32_t, std::uint32_t> size() const;

 private:

  std::shared_ptr<ReaderPool> readers_;
  std::int64_t account_;
  views::ListLock state_lock_;
  views::Snapshot state_;
  std::mutex refresh_lock_;  // installs and refreshes run one at a time
  views::ObserverSlot observer_;
};

namespace views {

// Creates the store's side of a search session's list from an outcome's ordered ids and the
// position where results related by meaning begin (kept as the snapshot's total), generation 0,
// and registers it with the store's view registry (not when that lock is poisoned).
[[nodiscard]] std::shared_ptr<SearchView> register_search_view(Store& store, std::int64_t account,
                                                               const std::vector<std::int64_t>& ids,
                                                               std::uint32_t related_start);

// Replaces the result list; an identical list and total change nothing. Otherwise the generation
// grows by one and the observer gets a reset. "view lock poisoned" when the list lock is.
[[nodiscard]] Status install_search_results(SearchView& view, std::vector<std::int64_t> ids, std::uint32_t total);

// Hands the change to the view's observer, if any, outside every view lock.
[[nodiscard]] Status notify_observer(SearchView& view, const ViewChange& change);

// (number of ids, total); (0, 0) when the list lock is poisoned.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> view_size(const SearchView& view);

}  // namespace views
}  // namespace velmorant
