#include "velmorant/store/views/mailbox_view.hpp"

#include <algorithm>
#include <utility>

#include "velmorant/store/foundation/store.hpp"

namespace velmorant {
namespace {

std::vector<SnapshotRow> to_rows(const std::vector<ListKey>& keys) {
  std::vector<SnapshotRow> rows;
  rows.reserve(keys.size());
  for (const ListKey& k : keys) rows.push_back(SnapshotRow{k.last_msg_at, k.thread_id});
  return rows;
}

}  // namespace

MailboxView::MailboxView(std::shared_ptr<ReaderPool> readers, std::int64_t account, std::optional<std::int64_t> list,
                         ListScope scope, SplitSet splits)
    : readers_(std::move(readers)), account_(account), scope_(scope), splits_(splits), list_(list) {}

Result<std::shared_ptr<MailboxView>> MailboxView::open(Store& store, std::int64_t account,
                                                       std::optional<std::int64_t> list, ListScope scope,
                                                       SplitSet splits) {
  auto view = std::make_shared<MailboxView>(store.readers, account, list, scope, splits);
  views::ListWriteGuard guard(view->lock_);
  views::register_view(store, view);
  if (list) {
    auto keys = view->read_keys(*list);
    if (!keys) return std::unexpected(keys.error());
    view->keys_ = KeyedSnapshot(0, to_rows(*keys));
  }
  guard.unlock();
  return view;
}

std::uint64_t MailboxView::generation() const {
  std::shared_lock lock(lock_.mutex);
  return lock_.is_poisoned() ? 0 : keys_.generation;
}

std::uint32_t MailboxView::count() const {
  std::shared_lock lock(lock_.mutex);
  return lock_.is_poisoned() ? 0 : static_cast<std::uint32_t>(keys_.rows.size());
}

std::size_t MailboxView::key_memory() const {
  std::shared_lock lock(lock_.mutex);
  // Each index entry is a heap node (next pointer, key, value, cached hash) plus its bucket slot.
  constexpr std::size_t kNode = sizeof(void*) + 2 * sizeof(std::int64_t) + sizeof(std::size_t);
  return keys_.rows.memory() + keys_.index.bucket_count() * sizeof(void*) + keys_.index.size() * kNode;
}

void MailboxView::set_observer(std::shared_ptr<ViewObserver> observer) {
  views::set_observer(observer_, std::move(observer));
}

Result<ThreadIds> MailboxView::thread_ids() const {
  std::shared_lock lock(lock_.mutex);
  if (lock_.is_poisoned()) return std::unexpected(views::view_lock_poisoned());
  ThreadIds out;
  out.generation = keys_.generation;
  out.ids.reserve(keys_.rows.size());
  for (const SnapshotRow& row : keys_.rows.all()) out.ids.push_back(row.thread_id);
  return out;
}

Result<Positions> MailboxView::positions(const std::vector<std::int64_t>& times) const {
  std::shared_lock lock(lock_.mutex);
  if (lock_.is_poisoned()) return std::unexpected(views::view_lock_poisoned());
  Positions out;
  out.generation = keys_.generation;
  out.indices.reserve(times.size());
  for (std::int64_t t : times) out.indices.push_back(static_cast<std::uint32_t>(keys_.rows.count_at_or_after(t)));
  return out;
}

Result<ViewPage> MailboxView::page(std::uint32_t start, std::uint32_t len) const {
  ViewPage page;
  page.start = start;
  std::vector<ListKey> keys;
  std::optional<std::int64_t> list;
  {
    std::shared_lock lock(lock_.mutex);
    if (lock_.is_poisoned()) return std::unexpected(views::view_lock_poisoned());
    const auto count = static_cast<std::uint32_t>(keys_.rows.size());
    const std::uint32_t lo = std::min(start, count);
    const std::uint32_t hi = lo + std::min(len, count - lo);
    keys.reserve(hi - lo);
    for (const SnapshotRow& row : keys_.rows.slice(lo, hi)) keys.push_back(ListKey{row.key, row.thread_id});
    page.generation = keys_.generation;
    page.total = count;
    list = list_;
  }
  if (keys.empty() || !list) return page;
  auto rows = read::list_page(*readers_, scope_, splits_, *list, account_, keys);
  if (!rows) return std::unexpected(rows.error());
  page.rows = std::move(*rows);
  return page;
}

Result<std::vector<ListKey>> MailboxView::read_keys(std::int64_t list) const {
  return read::list_page_keys(*readers_, list, scope_, splits_);
}

Result<bool> MailboxView::list_still_here() const {
  std::optional<std::int64_t> list;
  {
    std::shared_lock lock(lock_.mutex);
    list = list_;
  }
  if (!list) return false;
  auto owner = scope_ == ListScope::Label ? read::label_account(*readers_, *list)
                                          : read::container_account(*readers_, *list);
  if (!owner) return std::unexpected(owner.error());
  return *owner && **owner == account_;
}

Result<std::optional<ViewChange>> MailboxView::reset_to(std::vector<ListKey> keys, bool dead) {
  ViewChange change;
  change.reset = true;
  {
    views::ListWriteGuard guard(lock_);
    if (lock_.is_poisoned()) return std::unexpected(views::view_lock_poisoned());
    if (dead) dead_ = true;
    keys_ = KeyedSnapshot(keys_.generation + 1, to_rows(keys));
    change.generation = keys_.generation;
    change.total = static_cast<std::uint32_t>(keys_.rows.size());
  }
  if (auto told = views::notify_observer(observer_, change); !told) return std::unexpected(told.error());
  return std::optional<ViewChange>(std::move(change));
}

Result<std::optional<ViewChange>> MailboxView::refresh_pending() {
  ViewChange change;
  change.reset = true;
  {
    views::ListWriteGuard guard(lock_);
    if (lock_.is_poisoned()) return std::unexpected(views::view_lock_poisoned());
    auto inbox = read::inbox_container(*readers_, account_);
    if (!inbox) return std::unexpected(inbox.error());
    if (!*inbox) return std::optional<ViewChange>{};
    auto keys = read_keys(**inbox);
    if (!keys) return std::unexpected(keys.error());
    list_ = **inbox;
    keys_ = KeyedSnapshot(keys_.generation + 1, to_rows(*keys));
    change.generation = keys_.generation;
    change.total = static_cast<std::uint32_t>(keys_.rows.size());
  }
  if (auto told = views::notify_observer(observer_, change); !told) return std::unexpected(told.error());
  return std::optional<ViewChange>(std::move(change));
}

Result<std::optional<ViewChange>> MailboxView::refresh_list(const ChangeSummary& changes) {
  std::optional<std::int64_t> list;
  bool dead = false;
  {
    std::shared_lock lock(lock_.mutex);
    if (lock_.is_poisoned()) return std::unexpected(views::view_lock_poisoned());
    list = list_;
    dead = dead_;
  }
  if (!list) return refresh_pending();
  if (dead) return std::optional<ViewChange>{};

  // Whether membership must be checked, or only rows already listed may have changed.
  bool check = false;
  bool recheck_owner = false;
  if (scope_ == ListScope::Label) {
    check = !changes.threads.empty();
    recheck_owner = changes.label_accounts.contains(account_);
  } else {
    check = changes.containers.contains(*list);
    recheck_owner = check;
  }
  if (recheck_owner) {
    auto here = list_still_here();
    if (!here) return std::unexpected(here.error());
    if (!*here) return reset_to({}, /*dead=*/true);
  }
  if (changes.threads.empty()) return std::optional<ViewChange>{};

  ViewChange change;
  {
    views::ListWriteGuard guard(lock_);
    if (lock_.is_poisoned()) return std::unexpected(views::view_lock_poisoned());
    const std::uint64_t next = keys_.generation + 1;
    if (check && changes.threads.size() > kMaxDiffThreads) {
      auto keys = read_keys(*list);
      if (!keys) return std::unexpected(keys.error());
      keys_ = KeyedSnapshot(next, to_rows(*keys));
      change.reset = true;
    } else if (check) {
      std::optional<std::string> split_text;
      if (scope_ == ListScope::Splits) split_text = views::split_filter_text(splits_);
      auto places = read::list_keys_of_threads(*readers_, scope_, *list, changes.threads, split_text);
      if (!places) return std::unexpected(places.error());

      std::vector<std::uint32_t> removed;
      std::vector<SnapshotRow> added;
      std::vector<std::int64_t> kept;
      for (const auto& [thread, at] : *places) {
        if (auto old = keys_.index.find(thread); old != keys_.index.end()) {
          if (at && *at == old->second) {
            kept.push_back(thread);
            continue;
          }
          if (auto p = keys_.position_of(thread)) removed.push_back(static_cast<std::uint32_t>(*p));
        }
        if (at) added.push_back(SnapshotRow{*at, thread});
      }
      std::sort(removed.begin(), removed.end());
      removed.erase(std::unique(removed.begin(), removed.end()), removed.end());

      auto& rows = keys_.rows;
      for (auto p = removed.rbegin(); p != removed.rend(); ++p) {
        keys_.index.erase(rows[*p].thread_id);
        rows.erase(*p);
      }
      for (const SnapshotRow& row : added) {
        rows.insert(row);
        keys_.index.insert_or_assign(row.thread_id, row.key);
      }

      change.removed = std::move(removed);
      for (const SnapshotRow& row : added) change.inserted.push_back(static_cast<std::uint32_t>(rows.lower_bound(row)));
      for (std::int64_t thread : kept) {
        if (auto p = keys_.position_of(thread)) change.updated.push_back(static_cast<std::uint32_t>(*p));
      }
      std::sort(change.inserted.begin(), change.inserted.end());
      std::sort(change.updated.begin(), change.updated.end());
      if (change.removed.empty() && change.inserted.empty() && change.updated.empty()) {
        return std::optional<ViewChange>{};
      }
      keys_.generation = next;
    } else {
      for (std::int64_t thread : changes.threads) {
        if (auto p = keys_.position_of(thread)) change.updated.push_back(static_cast<std::uint32_t>(*p));
      }
      if (change.updated.empty()) return std::optional<ViewChange>{};
      std::sort(change.updated.begin(), change.updated.end());
      keys_.generation = next;
    }
    change.generation = next;
    change.total = static_cast<std::uint32_t>(keys_.rows.size());
  }
  if (auto told = views::notify_observer(observer_, change); !told) return std::unexpected(told.error());
  return std::optional<ViewChange>(std::move(change));
}

void MailboxView::refresh(const ChangeSummary& changes) { (void)refresh_list(changes); }

namespace views {

Result<std::shared_ptr<MailboxView>> open_list_view(Store& store, std::int64_t account, std::int64_t list,
                                                   ListScope scope, SplitSet splits) {
  return MailboxView::open(store, account, list, scope, splits);
}

Result<std::shared_ptr<MailboxView>> open_inbox_view(Store& store, std::int64_t account, ListScope scope,
                                                    SplitSet splits) {
  auto inbox = read::inbox_container(*store.readers, account);
  if (!inbox) return std::unexpected(inbox.error());
  return MailboxView::open(store, account, *inbox, scope, splits);
}

Result<std::shared_ptr<MailboxView>> open_container_view(Store& store, std::int64_t container, ListScope scope,
                                                        SplitSet splits) {
  auto account = read::container_account(*store.readers, container);
  if (!account) return std::unexpected(account.error());
  if (!*account) return std::unexpected(CoreError::not_found());
  return MailboxView::open(store, **account, container, scope, splits);
}

}  // namespace views
}  // namespace velmorant
