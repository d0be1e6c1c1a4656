// The dates of an account's messages, held in memory by message id, for the text search's cut to
// the newest matches: the full-text index gives the matching ids, and their dates come from here
// instead of from one lookup in `message` per match. Beside each date, the facts the usual filters
// test (read, draft, attachments, flagged, in the Inbox, in Sent, in Trash or Junk), so a
// filter of those alone is a test of a byte per match, not a read of the match's row.
//
// The index follows the message table: the writer connection notes every message inserted or
// deleted, every change of a message's date, account or facts, and every message whose folders
// changed (message_writes.hpp), each commit hands
// those ids on, and the next query reads them again before it answers. An account's dates are read
// on its first search, or ahead of it right after the store opens (`build`), and dropped whole
// when a commit changed too many messages to name. They are read outside the index's lock, so a
// build never holds up the searches of accounts already held; a search of an account whose dates
// another thread is reading does not wait for them and is told so (it cuts its matches without).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/search/held_array.hpp"
#include "velmorant/store/search/pending_ids.hpp"

namespace velmorant::search {

// What a message's byte of facts says, each bit the value of one filter's SQL condition on it (two
// bits for the read mark, so a value other than 0 and 1 passes neither condition, as in SQL).
namespace fact {
inline constexpr std::uint8_t kRead = 1;           // m.is_read = 1
inline constexpr std::uint8_t kUnread = 2;         // m.is_read = 0
inline constexpr std::uint8_t kNotDraft = 4;       // m.is_draft = 0, or in a folder whose role is sent
inline constexpr std::uint8_t kAttachments = 8;    // m.has_attachments = 1
inline constexpr std::uint8_t kFlagged = 16;       // m.flag_state = 1
inline constexpr std::uint8_t kTrashOrJunk = 32;   // in a folder whose role is trash or junk
inline constexpr std::uint8_t kInbox = 64;         // in a folder whose role is inbox
inline constexpr std::uint8_t kSent = 128;         // in a folder whose role is sent
}  // namespace fact

// The facts a search's filters require set and require clear; a message passes when it has every
// bit of `set` and none of `clear`.
struct FactFilter {
  std::uint8_t set = 0;
  std::uint8_t clear = 0;
  bool passes(std::uint8_t f) const { return (f & set) == set && (f & clear) == 0; }
};

// One account's message dates, by id: a dense table from the lowest id held.
class AccountDates {
 public:
  static constexpr std::int64_t kAbsent = std::numeric_limits<std::int64_t>::min();

  // Moved, never copied: the table may be the pages of the file kept at closing (8 MB at a
  // million messages), which a copy would put in fresh memory.
  AccountDates() = default;
  AccountDates(AccountDates&&) noexcept = default;
  AccountDates& operator=(AccountDates&&) noexcept = default;
  AccountDates(const AccountDates&) = delete;
  AccountDates& operator=(const AccountDates&) = delete;

  // The date of message `id` when it belongs to the account.
  std::optional<std::int64_t> date(std::int64_t id) const {
    if (id < first_ || id - first_ >= static_cast<std::int64_t>(dates_.size())) return std::nullopt;
    const std::int64_t d = dates_[static_cast<std::size_t>(id - first_)];
    if (d == kAbsent) return std::nullopt;
    return d;
  }
  // The facts of message `id` (meaningful only where `date(id)` is some).
  std::uint8_t facts(std::int64_t id) const {
    if (id < first_ || id - first_ >= static_cast<std::int64_t>(facts_.size())) return 0;
    return facts_[static_cast<std::size_t>(id - first_)];
  }
  std::size_t size() const { return count_; }
  // Whether the highest id held is newer than the lowest: the newer mail is stored last.
  bool newer_ids_newer() const;

  // The ids from `first()` in blocks of kBlock, and for each block a date no message of it is
  // newer than (kAbsent for a block with none): a search reading its matches in id order stops
  // once no block still ahead can hold a match newer than those it keeps. A bound may be older
  // mail's after a removal lowered it: it only ever rises, which keeps it a bound.
  static constexpr std::size_t kBlock = 256;
  const std::vector<std::int64_t>& block_bounds() const { return blocks_; }

  void put(std::int64_t id, std::int64_t date, std::uint8_t facts);
  // Room for ids `lowest` to `highest` in an empty table.
  void reserve(std::int64_t lowest, std::int64_t highest);
  void remove(std::int64_t id);
  // Sets `facts` beside the date of message `id`, when it belongs to the account.
  void add_facts(std::int64_t id, std::uint8_t facts);

  // The table as stored (kAbsent where the account has no message), from id `first()` upwards,
  // the facts beside it (one byte per id of the table, 0 where no message is), and a table made
  // from them (nothing when their lengths differ).
  std::int64_t first() const { return first_; }
  const HeldArray<std::int64_t>& table() const { return dates_; }
  const HeldArray<std::uint8_t>& facts_table() const { return facts_; }
  static std::optional<AccountDates> of(std::int64_t first, HeldArray<std::int64_t> table,
                                        HeldArray<std::uint8_t> facts);

 private:
  // The block bounds of the whole table, from the dates.
  void bound_blocks();

  std::int64_t first_ = 0;
  HeldArray<std::int64_t> dates_;
  HeldArray<std::uint8_t> facts_;
  std::size_t count_ = 0;
  std::vector<std::int64_t> blocks_;
};

class DateIndex {
 public:
  // Called after a commit that inserted or deleted these messages or changed their dates or
  // accounts.
  void note_changed(const std::set<std::int64_t>& message_ids);
  // Called after a commit that changed messages without naming them: every account is read again.
  void note_all_changed();

  // Calls `use(const AccountDates&)` with the dates of `account`'s messages, brought up to date on
  // `conn` first, while the index holds them still; gives its result. Nothing (and `use` is not
  // called) while another thread reads the account's dates.
  template <class Use>
  auto with_account(db::Connection& conn, std::int64_t account, Use&& use)
      -> Result<std::optional<decltype(use(std::declval<const AccountDates&>()))>> {
    using Out = std::optional<decltype(use(std::declval<const AccountDates&>()))>;
    auto ready = catch_up(conn, account);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return Out{};
    std::shared_lock rows(rows_lock_);
    const auto found = accounts_.find(account);
    static const AccountDates kNone;
    return Out{use(found == accounts_.end() ? kNone : found->second)};
  }

  // Reads the dates of `account` unless they are held or being read: what its first search would
  // do, ahead of it.
  [[nodiscard]] Status build(db::Connection& conn, std::int64_t account);
  // Takes `dates` of `account` as they were when the store last closed (the warm-up, from the
  // file the close wrote), then reads again the ids that commits named since the store opened.
  // Call it between `begin_warm_up` and `end_warm_up`.
  [[nodiscard]] Status adopt(db::Connection& conn, std::int64_t account, AccountDates dates);
  // Calls `use(accounts)` with every account's dates held, brought up to date on `conn` first;
  // not called while the dates are being read or none are held.
  [[nodiscard]] Status with_all(db::Connection& conn,
                                const std::function<Status(const std::map<std::int64_t, AccountDates>&)>& use);

  // Between these, searches of an account whose dates are not held cut their matches without them
  // instead of reading them: the store reads every account's dates on another thread right after
  // opening, and calls `begin_warm_up` before it starts that thread. When the dates come from the
  // file the last close wrote (`from_file`: a sequential read, a small fraction of a second at a
  // million messages), a search waits for its account's dates at most `kFileWait` instead: the
  // cut without them reads every match's row of `message` through a cold map, which takes longer.
  static constexpr std::chrono::milliseconds kFileWait{400};
  void begin_warm_up(bool from_file = false);
  void end_warm_up();

  // Number of messages held for `account` (after the last query's catch-up).
  std::size_t size(std::int64_t account) const;

 private:
  // False while another thread reads the account's dates.
  [[nodiscard]] Result<bool> catch_up(db::Connection& conn, std::int64_t account);
  // Takes the pending ids into the held accounts (and notes them for the reads under way); called
  // with `rows_lock_` held exclusively.
  [[nodiscard]] Status take_pending(db::Connection& conn);
  // Re-reads `ids` into `dates` of `account`.
  [[nodiscard]] Status reread(db::Connection& conn, std::int64_t account, AccountDates& dates,
                              const std::set<std::int64_t>& ids);
  // `build` and `adopt`: reads the dates unless `given`, then takes in the ids taken since take
  // number `start`.
  [[nodiscard]] Status build_from(db::Connection& conn, std::int64_t account, std::optional<AccountDates> given,
                                  std::optional<std::uint64_t> start);

  PendingIds pending_{false};

  // Queries hold the lock shared, catch-ups exclusively.
  mutable std::shared_mutex rows_lock_;
  std::map<std::int64_t, AccountDates> accounts_;
  // Under `rows_lock_`: the accounts whose dates are being read, and, while any are or the warm-up
  // runs, the ids taken from `pending_` since (by number of the take), which the read may have
  // missed; whether the store's warm-up is reading every account's dates.
  std::set<std::int64_t> building_;
  bool warming_ = false;
  bool warm_from_file_ = false;
  // Signalled (under `rows_lock_`) when an account's dates are put in place and when the warm-up ends.
  std::condition_variable_any held_;
  std::uint64_t takes_ = 0;
  std::vector<std::pair<std::uint64_t, std::set<std::int64_t>>> taken_since_;
  // The number of the last take of "all changed".
  std::uint64_t last_all_ = 0;
};

}  // namespace velmorant::search
