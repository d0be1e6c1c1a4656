// The live list of one container (optionally narrowed to some triage splits) or one label. It
// keeps only the ordered keys of its threads in memory (time in the list, thread id), reads rows
// page by page between two known keys, and after each commit works out which positions were
// removed, inserted and updated, so the list on screen is patched instead of reloaded.
//
// Opening reads only the list's first keys and its length (kept by the store beside the list
// index), so the first page can be shown at once; the view thread then reads the rest of the keys
// in the same read transaction, so the whole list is the one of the moment the view opened. Until
// then a page past the first keys, the thread ids, a position older than the first keys and every
// refresh first finish that read themselves (or wait for the one under way).
//
// A change costs one indexed point read per changed thread, at most 1000 of them; above that one
// full key read replaces the diff and the observer gets a reset. What a refresh reads, and the
// index of a reloaded list, are made before the list lock is taken, so readers wait only while
// the keys in memory are patched or exchanged. The keys are kept in blocks, so a
// row that moves shifts one block, not the list. An Inbox view opened before the
// account has an Inbox waits ("pending") and loads on the first change after the Inbox appears; a
// view whose container or label disappears (or moves to another account) resets to an empty list
// once and then stays empty and silent ("dead").
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/held_read.hpp"
#include "velmorant/store/foundation/read.hpp"
#include "velmorant/store/reads/list_pages.hpp"
#include "velmorant/store/views/keyed_snapshot.hpp"
#include "velmorant/store/views/view_change.hpp"
#include "velmorant/store/views/views.hpp"

namespace velmorant {

struct Store;

class MailboxView final : public LiveView {
 public:
  // More changed threads than this in one change reload the whole key list.
  static constexpr std::size_t kMaxDiffThreads = 1000;
  // How many keys opening reads before it returns; the rest follow on the view thread. Those are
  // read on the caller's thread (at launch the window's, for each of the inbox's six views, before
  // its first frame), so they are the first page a list's model reads (100 rows) and some room, not
  // more, since every key read here delays that frame.
  static constexpr std::uint32_t kFirstKeys = 128;

  // An empty view at generation 0; `list` is none for a pending Inbox view.
  MailboxView(std::shared_ptr<ReaderPool> readers, std::int64_t account, std::optional<std::int64_t> list,
              ListScope scope, SplitSet splits);

  std::int64_t account() const { return account_; }
  // 0 when the list lock is poisoned.
  std::uint64_t generation() const;
  std::uint32_t count() const;
  // Rows `start` up to `start + len` (clamped to the list), one per key: the rows are read after
  // the keys were copied, so a thread that changed meanwhile is read by id, and one that is gone
  // becomes a placeholder. `generation` and `total` are those of the copied keys.
  [[nodiscard]] Result<ViewPage> page(std::uint32_t start, std::uint32_t len) const;
  void set_observer(std::shared_ptr<ViewObserver> observer);
  [[nodiscard]] Result<ThreadIds> thread_ids() const;
  // For each time, the number of keys at that time or newer: where a row of that time lands.
  [[nodiscard]] Result<Positions> positions(const std::vector<std::int64_t>& times) const;

  void refresh(const ChangeSummary& changes) override;
  // The same, with the outcome: the published change, or nothing when the list did not change.
  // A store error leaves the list as it was.
  [[nodiscard]] Result<std::optional<ViewChange>> refresh_list(const ChangeSummary& changes);

  // A new view registered with the store's view hub (generation 0) holding at least the list's
  // first `first_keys` keys and its length. The list lock is held in write mode from before the
  // registration until those are in, so a refresh that arrives early waits for them; the rest of
  // the keys come from the same read transaction, so no commit after it is missed or counted twice.
  // A list of at most `first_keys` keys (or a store without a running view thread) is read whole.
  [[nodiscard]] static Result<std::shared_ptr<MailboxView>> open(Store& store, std::int64_t account,
                                                                 std::optional<std::int64_t> list, ListScope scope,
                                                                 SplitSet splits,
                                                                 std::uint32_t first_keys = kFirstKeys);

  // Reads the keys after the first ones, if they are still to come, and waits for a read under
  // way; the view thread calls it soon after the opening. A list whose length differs from the one
  // the opening gave (the kept length was wrong) is published as a reset.
  [[nodiscard]] Status finish_loading();
  // Whether every key of the list is in memory.
  bool fully_loaded() const;

  // The memory the key list and its index take, in bytes (estimated from their sizes).
  std::size_t key_memory() const;

 private:
  [[nodiscard]] Result<std::optional<ViewChange>> refresh_pending();
  // Replaces the list with `keys` (and its id with `list`, when given) and tells the observer.
  [[nodiscard]] Result<std::optional<ViewChange>> reset_to(std::vector<ListKey> keys, bool dead,
                                                           std::optional<std::int64_t> list = std::nullopt);
  // Under the list lock, only exchanges `fresh` (indexed before) with the keys in memory; the old
  // keys come back in `fresh`, to be freed after the lock.
  [[nodiscard]] Result<ViewChange> swap_in(KeyedSnapshot& fresh, std::optional<std::int64_t> list, bool dead);
  [[nodiscard]] Result<std::vector<ListKey>> read_keys(std::int64_t list) const;
  // Every key of the list in one read apart from the pool's readers where a connection can be had.
  [[nodiscard]] Result<std::vector<ListKey>> read_keys_apart(std::int64_t list) const;
  // `finish_loading` for the reads.
  [[nodiscard]] Status load_rest() const;
  // Opening: the first keys and the length in one held read (on a pool reader when no connection
  // for one is idle), or every key when the list is short.
  [[nodiscard]] Status load_first(std::int64_t list, std::uint32_t first_keys);
  // Whether the list still exists in the view's account; none when it is gone.
  [[nodiscard]] Result<bool> list_still_here() const;

  std::shared_ptr<ReaderPool> readers_;
  const std::int64_t account_;
  const ListScope scope_;
  const SplitSet splits_;
  views::ListLock lock_;
  // Under `lock_`.
  KeyedSnapshot keys_;
  std::optional<std::int64_t> list_;
  bool dead_ = false;
  // Under `lock_`: while only the first keys are in `keys_`, the list's length.
  std::optional<std::uint32_t> partial_total_;
  // Taken before `lock_` by whoever reads the rest of the keys, and held while a reset that read
  // found is told, so a refresh (which finishes the loading first) never overtakes it.
  std::mutex load_lock_;
  // Taken first by each refresh, so that what one reads outside the list lock is never overtaken.
  std::mutex refresh_lock_;
  // Under `load_lock_` (set by the opening under `lock_`): the read transaction of the first keys,
  // until the rest are read; none when they were read on a pool reader.
  std::optional<read::HeldRead> held_;
  views::ObserverSlot observer_;
};

namespace views {

// One registered mailbox view over a container or label, loaded before it returns. A failed read
// fails the opening (the view is dropped and leaves the registry on the next refresh pass).
[[nodiscard]] Result<std::shared_ptr<MailboxView>> open_list_view(Store& store, std::int64_t account,
                                                                  std::int64_t list, ListScope scope,
                                                                  SplitSet splits);
// The view over the account's Inbox; a pending view when the account has none yet.
[[nodiscard]] Result<std::shared_ptr<MailboxView>> open_inbox_view(Store& store, std::int64_t account,
                                                                   ListScope scope, SplitSet splits);
// The view over a container; NotFound when it does not exist.
[[nodiscard]] Result<std::shared_ptr<MailboxView>> open_container_view(Store& store, std::int64_t container,
                                                                       ListScope scope, SplitSet splits);

}  // namespace views
}  // namespace velmorant
