// Thread-list pages. A live list first reads the ordered keys of the whole list (its snapshot),
// then reads pages of rows between two keys of that snapshot, by key range over the list index
// (`thread_container`, `thread_label`) with LIMIT: never OFFSET, never COUNT. Search lists read
// rows for a given list of thread ids instead.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/read.hpp"
#include "velmorant/store/triage/split.hpp"

namespace velmorant {

// A thread's place in one list: newest first, equal times by thread id descending.
struct ListKey {
  std::int64_t last_msg_at = 0;  // the time kept in this list's index row, Unix ms
  std::int64_t thread_id = 0;
  friend bool operator==(const ListKey&, const ListKey&) = default;
};

// Which index a list reads; the list id names a container, the account's Inbox, or a label.
enum class ListScope : std::uint8_t { Container = 0, Splits = 1, Label = 2 };

// A set of triage splits: 1 act, 2 decide, 4 read, 8 discard, 16 unsure; other bits are ignored.
using SplitSet = std::uint8_t;

// Bits of `ThreadRow::flags`.
namespace row_flags {
inline constexpr std::uint32_t kRead = 1;            // no unread message in this list
inline constexpr std::uint32_t kFlagged = 2;
inline constexpr std::uint32_t kAttachments = 4;
inline constexpr std::uint32_t kRtl = 8;
inline constexpr std::uint32_t kDraft = 16;          // the thread has a draft
inline constexpr std::uint32_t kSending = 32;        // a draft of the thread is being sent
inline constexpr std::uint32_t kArabicSummary = 64;  // the newest message's summary is in Arabic
}  // namespace row_flags

// One row of a thread list as the store reads it.
struct ThreadRow {
  std::int64_t last_msg_id = 0;
  std::int64_t account_id = 0;
  std::int64_t thread_id = 0;
  std::string sender;
  std::string subject;
  std::string snippet;
  std::int64_t last_msg_at = 0;
  std::uint32_t flags = 0;
  std::uint32_t msg_count = 0;
  Triage split = Triage::unsure;
  std::optional<std::string> summary;  // shown only while the summary was not reported
  std::vector<std::int64_t> label_ids;  // at most the first three shown labels
  std::uint32_t label_count = 0;        // all shown labels

  friend bool operator==(const ThreadRow&, const ThreadRow&) = default;
};

namespace views {
// The names of the set's splits in the order act, decide, read, discard, unsure, joined by ",";
// the empty text for the empty set.
[[nodiscard]] std::string split_filter_text(SplitSet splits);
}  // namespace views

namespace read {

// Every key of the list, newest first: the snapshot. An empty split set gives no keys.
[[nodiscard]] Result<std::vector<ListKey>> list_page_keys(ReaderPool& pool, std::int64_t list_id, ListScope scope,
                                                          SplitSet splits);
// The keys of the list that come after `after` (all when none), newest first, at most `limit` of
// them (all when none), read on `conn` (inside whatever transaction it has open).
[[nodiscard]] Result<std::vector<ListKey>> list_keys(db::Connection& conn, std::int64_t list_id, ListScope scope,
                                                     SplitSet splits, std::optional<ListKey> after,
                                                     std::optional<std::uint32_t> limit);
// The number of threads in the list, from the sizes the list index keeps (no count over its rows).
[[nodiscard]] Result<std::uint64_t> list_size(db::Connection& conn, std::int64_t list_id, ListScope scope,
                                              SplitSet splits);

// Where each thread now stands in the list: (thread id, time in the list or absent), ascending by
// thread id. `split_text` is absent for container and label lists, the split text of the view's
// set for split lists.
[[nodiscard]] Result<std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>> list_keys_of_threads(
    ReaderPool& pool, ListScope scope, std::int64_t list_id, const std::set<std::int64_t>& thread_ids,
    const std::optional<std::string>& split_text);

// The rows of one page of a snapshot (`keys`, newest first): one range read, and when the rows do
// not line up with the keys (the list changed since the snapshot), one row per key through
// `queries::list_rows_for_keys`. Always one row per key, in key order.
[[nodiscard]] Result<std::vector<ThreadRow>> list_page(ReaderPool& pool, ListScope scope, SplitSet splits,
                                                       std::int64_t list_id, std::int64_t account_id,
                                                       const std::vector<ListKey>& keys);

// Single-value lookups; absent when no row matches.
[[nodiscard]] Result<std::optional<std::int64_t>> label_account(ReaderPool& pool, std::int64_t label_id);
[[nodiscard]] Result<std::optional<std::int64_t>> inbox_container(ReaderPool& pool, std::int64_t account_id);
[[nodiscard]] Result<std::optional<std::int64_t>> container_account(ReaderPool& pool, std::int64_t container_id);

// Maps one result row of the 18 row columns.
[[nodiscard]] Result<ThreadRow> thread_row_from_sql(const db::Statement& row);

// The label ids of a `label_ids` text: every comma-separated piece that is a whole decimal 64-bit
// integer (optional sign, digits only), in text order; other pieces are skipped.
[[nodiscard]] std::vector<std::int64_t> parse_label_ids(std::string_view text);

}  // namespace read

namespace queries {

// The rows whose keys lie between `upper` and `lower`, both included, newest first, at most
// `limit` of them.
[[nodiscard]] Result<std::vector<ThreadRow>> list_page_rows(db::Connection& conn, ListScope scope, SplitSet splits,
                                                            std::int64_t list_id, ListKey upper, std::uint32_t limit,
                                                            ListKey lower);

// Exactly one row per key, in key order: a prefetched row when `prefetched` holds one (it is taken
// out of the map), else the thread's current row (a thread that left the list reads as read), else
// a placeholder for a thread that no longer exists.
[[nodiscard]] Result<std::vector<ThreadRow>> list_rows_for_keys(db::Connection& conn, ListScope scope,
                                                                std::int64_t list_id, std::int64_t account_id,
                                                                const std::vector<ListKey>& keys,
                                                                std::unordered_map<std::int64_t, ThreadRow>& prefetched);

// The rows of the listed threads that belong to the account, by thread id; the read bit comes
// from the thread's own unread count. `ids_json` is a JSON array of integers.
[[nodiscard]] Result<std::unordered_map<std::int64_t, ThreadRow>> list_rows_by_ids(db::Connection& conn,
                                                                                   std::string_view ids_json,
                                                                                   std::int64_t account_id);

// Those of the listed ids that are threads of the account.
[[nodiscard]] Result<std::set<std::int64_t>> threads_of_account(db::Connection& conn, std::string_view ids_json,
                                                                std::int64_t account_id);

}  // namespace queries

}  // namespace velmorant
