#include "velmorant/store/search/date_index.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace velmorant::search {
namespace {

// The parts of a statement joined at compile time, so that two statements share one expression's
// text instead of each writing it; `statement` gives the text without the closing zero.
template <std::size_t... N>
constexpr std::array<char, (N + ...) - sizeof...(N) + 1> joined(const char (&... parts)[N]) {
  std::array<char, (N + ...) - sizeof...(N) + 1> out{};
  std::size_t at = 0;
  for (const std::string_view part : {std::string_view(parts, N - 1)...})
    for (const char c : part) out[at++] = c;
  return out;
}
template <std::size_t N>
constexpr std::string_view statement(const std::array<char, N>& text) {
  return {text.data(), N - 1};
}

// The facts of a message (date_index.hpp, namespace fact) that its own row holds: each bit the
// very condition the search's clause for it tests (run_clauses.cpp). The folders' bits follow.
constexpr char kRowFacts[] =
    "(m.is_read = 1) + 2 * (m.is_read = 0) + 4 * (m.is_draft = 0)\n"
    "       + 8 * (m.has_attachments = 1) + 16 * (m.flag_state = 1)";
constexpr auto kAccountText = joined("SELECT m.id, m.date, ", kRowFacts, "\n  FROM message m WHERE m.account_id = ?1");
constexpr std::string_view kAccount = statement(kAccountText);
// The account's messages in a folder of each role the facts hold: read once for its whole table.
// Sent sets the bit of a message that is no draft too: a message on its way out is a draft in Sent
// until the provider took it, and searches find it as sent mail (run_clauses.cpp).
constexpr std::string_view kFolderFacts =
    "SELECT mc.message_id, CASE k.role WHEN 'inbox' THEN 64 WHEN 'sent' THEN 132 ELSE 32 END\n"
    "  FROM container k JOIN message_container mc ON mc.container_id = k.id\n"
    " WHERE k.account_id = ?1 AND k.role IN ('inbox', 'sent', 'trash', 'junk')";
// One message's account, date and facts, its folders' bits as kFolderFacts gives them (or'ed, as
// Sent's share a bit with the row's).
constexpr auto kOneText = joined(
    "SELECT m.account_id, m.date, ", kRowFacts,
    "\n"
    "       | 32 * EXISTS (SELECT 1 FROM message_container mc JOIN container k ON k.id = mc.container_id\n"
    "                       WHERE mc.message_id = m.id AND k.role IN ('trash', 'junk'))\n"
    "       | 64 * EXISTS (SELECT 1 FROM message_container mc JOIN container k ON k.id = mc.container_id\n"
    "                       WHERE mc.message_id = m.id AND k.role = 'inbox')\n"
    "       | 132 * EXISTS (SELECT 1 FROM message_container mc JOIN container k ON k.id = mc.container_id\n"
    "                        WHERE mc.message_id = m.id AND k.role = 'sent')\n"
    "  FROM message m WHERE m.id = ?1");
constexpr std::string_view kOne = statement(kOneText);

}  // namespace

void AccountDates::put(std::int64_t id, std::int64_t date, std::uint8_t facts) {
  if (dates_.empty()) {
    first_ = id;
  } else if (id < first_) {
    // Ids are handed out upwards: a lower one is rare, so the table simply moves up.
    dates_.insert_front(static_cast<std::size_t>(first_ - id), kAbsent);
    facts_.insert_front(static_cast<std::size_t>(first_ - id), 0);
    first_ = id;
    bound_blocks();
  }
  const auto at = static_cast<std::size_t>(id - first_);
  if (at >= dates_.size()) {
    dates_.resize(at + 1, kAbsent);
    facts_.resize(at + 1);
  }
  if (dates_[at] == kAbsent) ++count_;
  dates_[at] = date;
  facts_[at] = facts;
  const std::size_t block = at / kBlock;
  if (block >= blocks_.size()) blocks_.resize(block + 1, kAbsent);
  blocks_[block] = std::max(blocks_[block], date);
}

void AccountDates::bound_blocks() {
  blocks_.assign((dates_.size() + kBlock - 1) / kBlock, kAbsent);
  for (std::size_t i = 0; i < dates_.size(); ++i) blocks_[i / kBlock] = std::max(blocks_[i / kBlock], dates_[i]);
}

std::optional<AccountDates> AccountDates::of(std::int64_t first, HeldArray<std::int64_t> table,
                                             HeldArray<std::uint8_t> facts) {
  if (table.size() != facts.size()) return std::nullopt;
  AccountDates out;
  out.first_ = first;
  out.dates_ = std::move(table);
  out.facts_ = std::move(facts);
  // One pass over the table: the count and the block bounds.
  out.blocks_.assign((out.dates_.size() + kBlock - 1) / kBlock, kAbsent);
  std::size_t i = 0;
  for (const std::int64_t d : out.dates_) {
    if (d != kAbsent) {
      ++out.count_;
      out.blocks_[i / kBlock] = std::max(out.blocks_[i / kBlock], d);
    }
    ++i;
  }
  return out;
}

bool AccountDates::newer_ids_newer() const {
  const std::int64_t* low = dates_.begin();
  while (low != dates_.end() && *low == kAbsent) ++low;
  const std::int64_t* high = dates_.end();
  while (high != low && *(high - 1) == kAbsent) --high;
  return low != dates_.end() && *(high - 1) > *low;
}

void AccountDates::reserve(std::int64_t lowest, std::int64_t highest) {
  if (dates_.empty() && lowest <= highest) {
    first_ = lowest;
    dates_.reserve(static_cast<std::size_t>(highest - lowest + 1));
    facts_.reserve(static_cast<std::size_t>(highest - lowest + 1));
  }
}

void AccountDates::add_facts(std::int64_t id, std::uint8_t facts) {
  if (!date(id)) return;
  facts_[static_cast<std::size_t>(id - first_)] |= facts;
}

void AccountDates::remove(std::int64_t id) {
  if (id < first_ || id - first_ >= static_cast<std::int64_t>(dates_.size())) return;
  const auto at = static_cast<std::size_t>(id - first_);
  if (dates_[at] == kAbsent) return;
  dates_[at] = kAbsent;
  facts_[at] = 0;
  --count_;
}

void DateIndex::note_changed(const std::set<std::int64_t>& message_ids) { pending_.note(message_ids); }

void DateIndex::note_all_changed() { pending_.note_all(); }

std::size_t DateIndex::size(std::int64_t account) const {
  std::shared_lock guard(rows_lock_);
  const auto found = accounts_.find(account);
  return found == accounts_.end() ? 0 : found->second.size();
}

Status DateIndex::reread(db::Connection& conn, std::int64_t account, AccountDates& dates,
                         const std::set<std::int64_t>& ids) {
  auto st = conn.prepare(kOne);
  if (!st) return std::unexpected(st.error());
  for (std::int64_t id : ids) {
    st->reset();
    st->bind(1, id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    dates.remove(id);
    if (*row && st->int64(0) == account) dates.put(id, st->int64(1), static_cast<std::uint8_t>(st->int64(2)));
  }
  return {};
}

Status DateIndex::take_pending(db::Connection& conn) {
  auto taken = pending_.take();
  // The ids are taken before anything is read, and a commit names its ids only once it is
  // committed: every read below sees at least the commits whose ids it takes.
  if (!taken.all && taken.ids.empty()) return {};
  ++takes_;
  if (taken.all) {
    accounts_.clear();
    last_all_ = takes_;
    return {};
  }
  if (!building_.empty() || warming_) taken_since_.emplace_back(takes_, taken.ids);
  if (accounts_.empty()) return {};
  auto st = conn.prepare(kOne);
  if (!st) return std::unexpected(st.error());
  for (std::int64_t id : taken.ids) {
    st->reset();
    st->bind(1, id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    for (auto& [held, dates] : accounts_) dates.remove(id);
    if (!*row) continue;
    if (auto found = accounts_.find(st->int64(0)); found != accounts_.end())
      found->second.put(id, st->int64(1), static_cast<std::uint8_t>(st->int64(2)));
  }
  return {};
}

void DateIndex::begin_warm_up(bool from_file) {
  std::unique_lock rows(rows_lock_);
  warming_ = true;
  warm_from_file_ = from_file;
}

void DateIndex::end_warm_up() {
  std::unique_lock rows(rows_lock_);
  warming_ = false;
  warm_from_file_ = false;
  if (building_.empty()) taken_since_.clear();
  held_.notify_all();
}

Result<bool> DateIndex::catch_up(db::Connection& conn, std::int64_t account) {
  const auto until = std::chrono::steady_clock::now() + kFileWait;
  for (bool waited = false;; waited = true) {
    {
      std::shared_lock rows(rows_lock_);
      if (pending_.empty() && accounts_.contains(account)) return true;
    }
    std::unique_lock rows(rows_lock_);
    if (auto ok = take_pending(conn); !ok) {
      // What was taken is not lost: the next query reads every account again.
      accounts_.clear();
      note_all_changed();
      return std::unexpected(ok.error());
    }
    if (accounts_.contains(account)) return true;
    if (!building_.contains(account) && !warming_) break;
    // Once, and only while the warm-up reads the file: then the commits taken meanwhile are
    // taken again above.
    if (waited || !warming_ || !warm_from_file_) return false;
    held_.wait_until(rows, until, [&] { return accounts_.contains(account) || !warming_; });
  }
  if (auto built = build(conn, account); !built) return std::unexpected(built.error());
  // Not held when another thread began the read first, or a bulk change dropped this one.
  std::shared_lock rows(rows_lock_);
  return accounts_.contains(account);
}

Status DateIndex::build(db::Connection& conn, std::int64_t account) {
  return build_from(conn, account, std::nullopt, std::nullopt);
}

Status DateIndex::adopt(db::Connection& conn, std::int64_t account, AccountDates dates) {
  // The file holds the dates as of the last close: every take since the store opened counts.
  return build_from(conn, account, std::move(dates), 0);
}

Status DateIndex::with_all(db::Connection& conn,
                           const std::function<Status(const std::map<std::int64_t, AccountDates>&)>& use) {
  std::unique_lock rows(rows_lock_);
  if (warming_ || !building_.empty() || accounts_.empty()) return {};
  if (auto ok = take_pending(conn); !ok) {
    accounts_.clear();
    note_all_changed();
    return std::unexpected(ok.error());
  }
  if (accounts_.empty()) return {};
  return use(accounts_);
}

Status DateIndex::build_from(db::Connection& conn, std::int64_t account, std::optional<AccountDates> given,
                             std::optional<std::uint64_t> since) {
  std::uint64_t start = 0;
  {
    std::unique_lock rows(rows_lock_);
    if (accounts_.contains(account) || building_.contains(account)) return {};
    building_.insert(account);
    start = since.value_or(takes_);
  }
  // Read without the lock: searches of the accounts held go on meanwhile.
  AccountDates dates;
  auto read = [&]() -> Status {
    auto st = conn.prepare(kAccount);
    if (!st) return std::unexpected(st.error());
    st->bind(1, account);
    struct Row {
      std::int64_t id, date;
      std::uint8_t facts;
    };
    std::vector<Row> rows_read;
    auto read = db::collect(*st, [](const db::Statement& row) {
      return Row{row.int64(0), row.int64(1), static_cast<std::uint8_t>(row.int64(2))};
    });
    if (!read) return std::unexpected(read.error());
    rows_read = std::move(*read);
    // Lowest id first, so the table is sized once.
    std::sort(rows_read.begin(), rows_read.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
    if (!rows_read.empty()) dates.reserve(rows_read.front().id, rows_read.back().id);
    for (const Row& r : rows_read) dates.put(r.id, r.date, r.facts);
    // The folders' facts: one walk of the few folders with those roles, the account's ids marked.
    auto folders = conn.prepare(kFolderFacts);
    if (!folders) return std::unexpected(folders.error());
    folders->bind(1, account);
    for (;;) {
      auto row = folders->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      dates.add_facts(folders->int64(0), static_cast<std::uint8_t>(folders->int64(1)));
    }
    return {};
  };
  Status outcome = given ? Status{} : read();
  if (given) dates = std::move(*given);

  std::unique_lock rows(rows_lock_);
  building_.erase(account);
  // A take of "all changed" since the read began may have missed changes: the dates are dropped
  // and the next search reads them again.
  if (outcome && last_all_ <= start) {
    // Ids another search took while this read ran: their commits may be newer than the read.
    std::set<std::int64_t> missed;
    for (const auto& [number, ids] : taken_since_)
      if (number > start) missed.insert(ids.begin(), ids.end());
    outcome = reread(conn, account, dates, missed);
    if (outcome) accounts_[account] = std::move(dates);
  }
  if (building_.empty() && !warming_) taken_since_.clear();
  held_.notify_all();
  return outcome;
}

}  // namespace velmorant::search
