// The dates of an account's messages, held in memory by message id, for the text search's cut to
// the newest matches: the full-text index gives the matching ids, and their dates come from here
// instead of from one lookup in `message` per match.
//
// The index follows the message table: the writer connection notes every message inserted or
// deleted and every change of a message's date or account (message_writes.hpp), each commit hands
// those ids on, and the next query reads them again before it answers. An account's dates are read
// on its first search and dropped whole when a commit changed too many messages to name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/search/pending_ids.hpp"

namespace velmorant::search {

// One account's message dates, by id: a dense table from the lowest id held.
class AccountDates {
 public:
  static constexpr std::int64_t kAbsent = std::numeric_limits<std::int64_t>::min();

  // The date of message `id` when it belongs to the account.
  std::optional<std::int64_t> date(std::int64_t id) const {
    if (id < first_ || id - first_ >= static_cast<std::int64_t>(dates_.size())) return std::nullopt;
    const std::int64_t d = dates_[static_cast<std::size_t>(id - first_)];
    if (d == kAbsent) return std::nullopt;
    return d;
  }
  std::size_t size() const { return count_; }
  // Whether the highest id held is newer than the lowest: the newer mail is stored last.
  bool newer_ids_newer() const;

  void put(std::int64_t id, std::int64_t date);
  // Room for ids `lowest` to `highest` in an empty table.
  void reserve(std::int64_t lowest, std::int64_t highest);
  void remove(std::int64_t id);

 private:
  std::int64_t first_ = 0;
  std::vector<std::int64_t> dates_;
  std::size_t count_ = 0;
};

class DateIndex {
 public:
  // Called after a commit that inserted or deleted these messages or changed their dates or
  // accounts.
  void note_changed(const std::set<std::int64_t>& message_ids);
  // Called after a commit that changed messages without naming them: every account is read again.
  void note_all_changed();

  // Calls `use(const AccountDates&)` with the dates of `account`'s messages, brought up to date on
  // `conn` first, while the index holds them still; gives its result.
  template <class Use>
  auto with_account(db::Connection& conn, std::int64_t account, Use&& use)
      -> Result<decltype(use(std::declval<const AccountDates&>()))> {
    if (auto ok = catch_up(conn, account); !ok) return std::unexpected(ok.error());
    std::shared_lock rows(rows_lock_);
    const auto found = accounts_.find(account);
    static const AccountDates kNone;
    return use(found == accounts_.end() ? kNone : found->second);
  }

  // Number of messages held for `account` (after the last query's catch-up).
  std::size_t size(std::int64_t account) const;

 private:
  [[nodiscard]] Status catch_up(db::Connection& conn, std::int64_t account);

  PendingIds pending_{false};

  // Queries hold the lock shared, catch-ups exclusively.
  mutable std::shared_mutex rows_lock_;
  std::map<std::int64_t, AccountDates> accounts_;
};

}  // namespace velmorant::search
