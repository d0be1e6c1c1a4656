#include "velmorant/store/search/date_index.hpp"

#include <algorithm>
#include <utility>

namespace velmorant::search {
namespace {

constexpr std::string_view kAccount = "SELECT id, date FROM message WHERE account_id = ?1";
constexpr std::string_view kOne = "SELECT account_id, date FROM message WHERE id = ?1";

}  // namespace

void AccountDates::put(std::int64_t id, std::int64_t date) {
  if (dates_.empty()) {
    first_ = id;
  } else if (id < first_) {
    // Ids are handed out upwards: a lower one is rare, so the table simply moves up.
    dates_.insert(dates_.begin(), static_cast<std::size_t>(first_ - id), kAbsent);
    first_ = id;
  }
  const auto at = static_cast<std::size_t>(id - first_);
  if (at >= dates_.size()) dates_.resize(at + 1, kAbsent);
  if (dates_[at] == kAbsent) ++count_;
  dates_[at] = date;
}

bool AccountDates::newer_ids_newer() const {
  auto low = dates_.begin();
  while (low != dates_.end() && *low == kAbsent) ++low;
  auto high = dates_.rbegin();
  while (high != dates_.rend() && *high == kAbsent) ++high;
  return low != dates_.end() && *high > *low;
}

void AccountDates::reserve(std::int64_t lowest, std::int64_t highest) {
  if (dates_.empty() && lowest <= highest) {
    first_ = lowest;
    dates_.reserve(static_cast<std::size_t>(highest - lowest + 1));
  }
}

void AccountDates::remove(std::int64_t id) {
  if (id < first_ || id - first_ >= static_cast<std::int64_t>(dates_.size())) return;
  const auto at = static_cast<std::size_t>(id - first_);
  if (dates_[at] == kAbsent) return;
  dates_[at] = kAbsent;
  --count_;
}

void DateIndex::note_changed(const std::set<std::int64_t>& message_ids) { pending_.note(message_ids); }

void DateIndex::note_all_changed() { pending_.note_all(); }

std::size_t DateIndex::size(std::int64_t account) const {
  std::shared_lock guard(rows_lock_);
  const auto found = accounts_.find(account);
  return found == accounts_.end() ? 0 : found->second.size();
}

Status DateIndex::catch_up(db::Connection& conn, std::int64_t account) {
  {
    std::shared_lock rows(rows_lock_);
    if (pending_.empty() && accounts_.contains(account)) return {};
  }
  std::unique_lock rows(rows_lock_);
  auto taken = pending_.take();
  const std::set<std::int64_t>& changed = taken.ids;
  const bool all = taken.all;
  // The ids are taken before anything is read, and a commit names its ids only once it is
  // committed: every read below sees at least the commits whose ids it takes.
  auto failed = [&](CoreError error) -> Status {
    // What was taken is not lost: the next query reads every account again.
    accounts_.clear();
    note_all_changed();
    return std::unexpected(std::move(error));
  };
  if (all) accounts_.clear();
  if (!changed.empty() && !accounts_.empty()) {
    auto st = conn.prepare(kOne);
    if (!st) return failed(st.error());
    for (std::int64_t id : changed) {
      st->reset();
      st->bind(1, id);
      auto row = st->step();
      if (!row) return failed(row.error());
      for (auto& [held, dates] : accounts_) dates.remove(id);
      if (!*row) continue;
      if (auto found = accounts_.find(st->int64(0)); found != accounts_.end()) found->second.put(id, st->int64(1));
    }
  }
  if (accounts_.contains(account)) return {};
  auto st = conn.prepare(kAccount);
  if (!st) return failed(st.error());
  st->bind(1, account);
  std::vector<std::pair<std::int64_t, std::int64_t>> rows_read;
  for (;;) {
    auto row = st->step();
    if (!row) return failed(row.error());
    if (!*row) break;
    rows_read.emplace_back(st->int64(0), st->int64(1));
  }
  // Lowest id first, so the table is sized once.
  std::sort(rows_read.begin(), rows_read.end());
  AccountDates& dates = accounts_[account];
  if (!rows_read.empty()) dates.reserve(rows_read.front().first, rows_read.back().first);
  for (const auto& [id, date] : rows_read) dates.put(id, date);
  return {};
}

}  // namespace velmorant::search
