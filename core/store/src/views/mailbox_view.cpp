#include "velmorant/store/views/mailbox_view.hpp"

#include <algorithm>
#include <limits>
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
                                                       SplitSet splits, std::uint32_t first_keys) {
  auto view = std::make_shared<MailboxView>(store.readers, account, list, scope, splits);
  {
    views::ListWriteGuard guard(view->lock_);
    views::register_view(store, view);
    if (list) {
      if (auto loaded = view->load_first(*list, first_keys); !loaded) return std::unexpected(loaded.error());
    }
  }
  if (view->fully_loaded()) return view;
  // The rest of the keys are read on the view thread; without one, here and now.
  if (!views::run_on_view_thread(*store.views, [weak = std::weak_ptr<MailboxView>(view)] {
        if (auto v = weak.lock()) (void)v->finish_loading();
      })) {
    if (auto loaded = view->finish_loading(); !loaded) return std::unexpected(loaded.error());
  }
  return view;
}

// Called with the list lock held in write mode, before anyone else can see the view.
Status MailboxView::load_first(std::int64_t list, std::uint32_t first_keys) {
  auto whole = [&]() -> Status {
    auto keys = read_keys(list);
    if (!keys) return std::unexpected(keys.error());
    keys_ = KeyedSnapshot(0, to_rows(*keys));
    return {};
  };
  if (first_keys == 0) return whole();
  // Only a connection that is idle: while the views opened just before still hold theirs (their
  // rest not read yet, which takes longer the longer the list), opening one here would cost the
  // caller (at launch, the window) a connection and its schema per view. The first keys are then
  // read on one of the pool's readers and the rest read apart, checked against them.
  auto held = read::HeldRead::begin_on_idle(readers_);
  if (!held) return whole();
  struct First {
    std::uint64_t total = 0;
    std::vector<ListKey> keys;
  };
  auto read_first = [&](db::Connection& conn) -> Result<First> {
    // The length first: in a held read, that read fixes the state every later key is read in.
    auto total = read::list_size(conn, list, scope_, splits_);
    if (!total) return std::unexpected(total.error());
    auto keys = read::list_keys(conn, list, scope_, splits_, std::nullopt, first_keys + 1);
    if (!keys) return std::unexpected(keys.error());
    return First{*total, std::move(*keys)};
  };
  auto first = *held ? read_first((*held)->conn()) : read::with_reader(*readers_, read_first);
  if (!first) return std::unexpected(first.error());
  const bool complete = first->keys.size() <= first_keys;
  keys_ = KeyedSnapshot(0, to_rows(first->keys));
  if (complete) return {};
  const auto at_least = static_cast<std::uint64_t>(first->keys.size());
  partial_total_ = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::max(first->total, at_least), std::numeric_limits<std::uint32_t>::max()));
  // Set under the list lock alone (taking the load lock here would invert their order): a load
  // reads `held_` only after it has seen the partial list under that lock, so after this write.
  if (*held) held_.emplace(std::move(**held));
  return {};
}

Status MailboxView::load_rest() const {
  // Views are only ever made as non-const objects (shared by `open`); reads finish the loading.
  return const_cast<MailboxView*>(this)->finish_loading();
}

bool MailboxView::fully_loaded() const {
  std::shared_lock lock(lock_.mutex);
  return !partial_total_;
}

Status MailboxView::finish_loading() {
  std::lock_guard<std::mutex> load(load_lock_);
  std::vector<SnapshotRow> rows;
  std::optional<std::int64_t> list;
  std::uint64_t generation = 0;
  std::uint32_t expected = 0;
  {
    std::shared_lock lock(lock_.mutex);
    if (lock_.is_poisoned()) return std::unexpected(views::view_lock_poisoned());
    if (!partial_total_) return {};
    rows = keys_.rows.all();
    list = list_;
    generation = keys_.generation;
    expected = *partial_total_;
  }
  if (!list) return {};

  // The rest of the keys in the opening's read; without that read (the first keys came from a pool
  // reader, or SQLite ended it after a failure), the whole list again, told as a reset where it
  // differs from what was shown.
  bool reset = false;
  if (held_ && held_->still_held() && !rows.empty()) {
    const ListKey after{rows.back().key, rows.back().thread_id};
    auto rest = read::list_keys(held_->conn(), *list, scope_, splits_, after, std::nullopt);
    if (!rest) {
      if (!held_->still_held()) held_.reset();
      return std::unexpected(rest.error());
    }
    held_.reset();
    rows.reserve(rows.size() + rest->size());
    for (const ListKey& k : *rest) rows.push_back(SnapshotRow{k.last_msg_at, k.thread_id});
    reset = rows.size() != expected;
  } else {
    held_.reset();
    auto keys = read_keys_apart(*list);
    if (!keys) return std::unexpected(keys.error());
    auto whole = to_rows(*keys);
    // What was shown is the first keys and the length: where both still hold, nothing is told.
    reset = whole.size() != expected || whole.size() < rows.size() ||
            !std::equal(rows.begin(), rows.end(), whole.begin());
    rows = std::move(whole);
  }
  KeyedSnapshot full(reset ? generation + 1 : generation, std::move(rows));

  ViewChange change;
  change.reset = true;
  {
    views::ListWriteGuard guard(lock_);
    if (lock_.is_poisoned()) return std::unexpected(views::view_lock_poisoned());
    // Only a load changes a partial list, and loads take turns: it is still the one read above.
    if (!partial_total_ || keys_.generation != generation) return {};
    keys_ = std::move(full);
    partial_total_.reset();
    change.generation = keys_.generation;
    change.total = static_cast<std::uint32_t>(keys_.rows.size());
  }
  if (!reset) return {};
  return views::notify_observer(observer_, change);
}

std::uint64_t MailboxView::generation() const {
  std::shared_lock lock(lock_.mutex);
  return lock_.is_poisoned() ? 0 : keys_.generation;
}

std::uint32_t MailboxView::count() const {
  std::shared_lock lock(lock_.mutex);
  if (lock_.is_poisoned()) return 0;
  return partial_total_ ? *partial_total_ : static_cast<std::uint32_t>(keys_.rows.size());
}

std::size_t MailboxView::key_memory() const {
  std::shared_lock lock(lock_.mutex);
  return keys_.rows.memory() + keys_.index.memory();
}

void MailboxView::set_observer(std::shared_ptr<ViewObserver> observer) {
  views::set_observer(observer_, std::move(observer));
}

Result<ThreadIds> MailboxView::thread_ids() const {
  if (!fully_loaded()) {
    if (auto loaded = load_rest(); !loaded) return std::unexpected(loaded.error());
  }
  std::shared_lock lock(lock_.mutex);
  if (lock_.is_poisoned()) return std::unexpected(views::view_lock_poisoned());
  ThreadIds out;
  out.generation = keys_.generation;
  out.ids.reserve(keys_.rows.size());
  for (const SnapshotRow& row : keys_.rows.all()) out.ids.push_back(row.thread_id);
  return out;
}

Result<Positions> MailboxView::positions(const std::vector<std::int64_t>& times) const {
  // A time newer than the last of the first keys has all its rows among them.
  auto among_first = [&] {
    if (!partial_total_) return true;
    if (keys_.rows.empty()) return false;
    const std::int64_t last = keys_.rows[keys_.rows.size() - 1].key;
    return std::all_of(times.begin(), times.end(), [&](std::int64_t t) { return t > last; });
  };
  std::shared_lock lock(lock_.mutex);
  if (lock_.is_poisoned()) return std::unexpected(views::view_lock_poisoned());
  if (!among_first()) {
    lock.unlock();
    if (auto loaded = load_rest(); !loaded) return std::unexpected(loaded.error());
    lock.lock();
    if (lock_.is_poisoned()) return std::unexpected(views::view_lock_poisoned());
  }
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
    auto count = partial_total_ ? *partial_total_ : static_cast<std::uint32_t>(keys_.rows.size());
    std::uint32_t lo = std::min(start, count);
    std::uint32_t hi = lo + std::min(len, count - lo);
    if (partial_total_ && lo < hi && hi > keys_.rows.size()) {
      // Past the first keys: the rest must be in first.
      lock.unlock();
      if (auto loaded = load_rest(); !loaded) {
        return std::unexpected(loaded.error());
      }
      lock.lock();
      if (lock_.is_poisoned()) return std::unexpected(views::view_lock_poisoned());
      count = static_cast<std::uint32_t>(keys_.rows.size());
      lo = std::min(start, count);
      hi = lo + std::min(len, count - lo);
    }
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

Result<std::vector<ListKey>> MailboxView::read_keys_apart(std::int64_t list) const {
  // On a held read's connection (the one the view before has given back, when the view thread
  // reads the rests in turn), so that a long read keeps none of the pool's readers from the window.
  auto held = read::HeldRead::begin(readers_);
  if (!held) return read_keys(list);
  return read::list_keys(held->conn(), list, scope_, splits_, std::nullopt, std::nullopt);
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

Result<ViewChange> MailboxView::swap_in(KeyedSnapshot& fresh, std::optional<std::int64_t> list, bool dead) {
  ViewChange change;
  change.reset = true;
  views::ListWriteGuard guard(lock_);
  if (lock_.is_poisoned()) return std::unexpected(views::view_lock_poisoned());
  if (dead) dead_ = true;
  if (list) list_ = list;
  fresh.generation = keys_.generation + 1;
  std::swap(keys_, fresh);
  change.generation = keys_.generation;
  change.total = static_cast<std::uint32_t>(keys_.rows.size());
  return change;
}

Result<std::optional<ViewChange>> MailboxView::reset_to(std::vector<ListKey> keys, bool dead,
                                                        std::optional<std::int64_t> list) {
  // Indexed before the list lock is taken; under it the new keys only change places with the old
  // ones, which are freed after it.
  KeyedSnapshot fresh(0, to_rows(keys));
  keys.clear();
  keys.shrink_to_fit();
  auto change = swap_in(fresh, list, dead);
  if (!change) return std::unexpected(change.error());
  fresh = KeyedSnapshot();
  if (auto told = views::notify_observer(observer_, *change); !told) return std::unexpected(told.error());
  return std::optional<ViewChange>(std::move(*change));
}

Result<std::optional<ViewChange>> MailboxView::refresh_pending() {
  auto inbox = read::inbox_container(*readers_, account_);
  if (!inbox) return std::unexpected(inbox.error());
  if (!*inbox) return std::optional<ViewChange>{};
  auto keys = read_keys(**inbox);
  if (!keys) return std::unexpected(keys.error());
  return reset_to(std::move(*keys), /*dead=*/false, **inbox);
}

Result<std::optional<ViewChange>> MailboxView::refresh_list(const ChangeSummary& changes) {
  // Refreshes take turns: each reads outside the list lock what the one before it left.
  std::lock_guard<std::mutex> turn(refresh_lock_);
  // A change applies to the whole list of the opening, so that list comes first.
  if (auto loaded = finish_loading(); !loaded) return std::unexpected(loaded.error());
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

  // Everything read from the store is read before the list lock is taken: readers of the list
  // wait only while the keys in memory change.
  if (check && changes.threads.size() > kMaxDiffThreads) {
    auto keys = read_keys(*list);
    if (!keys) return std::unexpected(keys.error());
    return reset_to(std::move(*keys), /*dead=*/false);
  }
  std::optional<std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>> places;
  if (check) {
    std::optional<std::string> split_text;
    if (scope_ == ListScope::Splits) split_text = views::split_filter_text(splits_);
    auto read = read::list_keys_of_threads(*readers_, scope_, *list, changes.threads, split_text);
    if (!read) return std::unexpected(read.error());
    places.emplace(std::move(*read));
  }

  ViewChange change;
  {
    views::ListWriteGuard guard(lock_);
    if (lock_.is_poisoned()) return std::unexpected(views::view_lock_poisoned());
    const std::uint64_t next = keys_.generation + 1;
    if (places) {
      std::vector<std::uint32_t> removed;
      std::vector<SnapshotRow> added;
      std::vector<std::int64_t> kept;
      for (const auto& [thread, at] : *places) {
        if (const std::int64_t* old = keys_.index.find(thread)) {
          if (at && *at == *old) {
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
