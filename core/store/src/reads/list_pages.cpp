// Thread-list pages: key snapshots, key-range pages with LIMIT, the per-key fallback and the rows
// of search lists.
#include "velmorant/store/reads/list_pages.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>

namespace velmorant {
namespace {

// The 18 columns every row query selects, in the order `read::thread_row_from_sql` reads them.
// The list index is joined as `tc`, the newest message's summary as `s`.
#define VL_ROW_COLUMNS                                                                            \
  "t.id, t.last_msg_id, t.sender, t.subject, t.snippet, t.last_msg_at, COALESCE(tc.unread, 0),"  \
  " t.flagged, t.has_attachments, t.rtl, t.msg_count, t.split,"                                  \
  " CASE WHEN s.reported = 0 THEN s.text END, t.has_draft, s.lang, t.account_id, t.label_ids,"   \
  " t.label_count"

#define VL_PAGE_RANGE                                                  \
  " AND (tc.last_msg_at, tc.thread_id) <= (?2, ?3)"                    \
  " AND (tc.last_msg_at, tc.thread_id) >= (?5, ?6)"                    \
  " ORDER BY tc.last_msg_at DESC, tc.thread_id DESC LIMIT ?4"

#define VL_CONTAINER_PAGE                                                        \
  "SELECT " VL_ROW_COLUMNS                                                       \
  " FROM thread_container tc JOIN thread t ON t.id = tc.thread_id"              \
  " LEFT JOIN summary s ON s.message_id = t.last_msg_id WHERE tc.container_id = ?1"

constexpr std::string_view kContainerPage = VL_CONTAINER_PAGE VL_PAGE_RANGE;
// One split: equality, so the (container_id, split, last_msg_at, thread_id) index serves the range.
constexpr std::string_view kOneSplitPage = VL_CONTAINER_PAGE " AND tc.split = ?7" VL_PAGE_RANGE;
constexpr std::string_view kSplitSetPage =
    VL_CONTAINER_PAGE " AND instr(',' || ?7 || ',', ',' || tc.split || ',') > 0" VL_PAGE_RANGE;
constexpr std::string_view kLabelPage =
    "SELECT " VL_ROW_COLUMNS
    " FROM thread_label tc JOIN thread t ON t.id = tc.thread_id"
    " LEFT JOIN summary s ON s.message_id = t.last_msg_id WHERE tc.label_id = ?1" VL_PAGE_RANGE;

// The keys of a list in list order, at most ?5 of them (a negative limit takes all); the "after"
// forms start after the key (?3, ?4). ?2 is the split or split text of split lists.
#define VL_KEYS_ORDER " ORDER BY last_msg_at DESC, thread_id DESC LIMIT ?5"
#define VL_KEYS_AFTER " AND (last_msg_at, thread_id) < (?3, ?4)"
#define VL_CONTAINER_KEYS "SELECT last_msg_at, thread_id FROM thread_container WHERE container_id = ?1"
#define VL_ONE_SPLIT_KEYS VL_CONTAINER_KEYS " AND split = ?2"
#define VL_SPLIT_SET_KEYS VL_CONTAINER_KEYS " AND instr(',' || ?2 || ',', ',' || split || ',') > 0"
#define VL_LABEL_KEYS "SELECT last_msg_at, thread_id FROM thread_label WHERE label_id = ?1"
constexpr std::string_view kContainerKeys = VL_CONTAINER_KEYS VL_KEYS_ORDER;
constexpr std::string_view kOneSplitKeys = VL_ONE_SPLIT_KEYS VL_KEYS_ORDER;
constexpr std::string_view kSplitSetKeys = VL_SPLIT_SET_KEYS VL_KEYS_ORDER;
constexpr std::string_view kLabelKeys = VL_LABEL_KEYS VL_KEYS_ORDER;
constexpr std::string_view kContainerKeysAfter = VL_CONTAINER_KEYS VL_KEYS_AFTER VL_KEYS_ORDER;
constexpr std::string_view kOneSplitKeysAfter = VL_ONE_SPLIT_KEYS VL_KEYS_AFTER VL_KEYS_ORDER;
constexpr std::string_view kSplitSetKeysAfter = VL_SPLIT_SET_KEYS VL_KEYS_AFTER VL_KEYS_ORDER;
constexpr std::string_view kLabelKeysAfter = VL_LABEL_KEYS VL_KEYS_AFTER VL_KEYS_ORDER;
#undef VL_KEYS_ORDER
#undef VL_KEYS_AFTER
#undef VL_CONTAINER_KEYS
#undef VL_ONE_SPLIT_KEYS
#undef VL_SPLIT_SET_KEYS
#undef VL_LABEL_KEYS

// The number of threads in a list, kept by the list index's triggers.
constexpr std::string_view kContainerSize =
    "SELECT coalesce(sum(threads), 0) FROM thread_container_size WHERE container_id = ?1";
constexpr std::string_view kOneSplitSize =
    "SELECT coalesce(sum(threads), 0) FROM thread_container_size WHERE container_id = ?1 AND split = ?2";
constexpr std::string_view kSplitSetSize =
    "SELECT coalesce(sum(threads), 0) FROM thread_container_size WHERE container_id = ?1"
    " AND instr(',' || ?2 || ',', ',' || split || ',') > 0";
constexpr std::string_view kLabelSize = "SELECT coalesce(sum(threads), 0) FROM thread_label_size WHERE label_id = ?1";

constexpr std::string_view kContainerRowOfThread =
    "SELECT " VL_ROW_COLUMNS
    " FROM thread t LEFT JOIN thread_container tc ON tc.thread_id = t.id AND tc.container_id = ?1"
    " LEFT JOIN summary s ON s.message_id = t.last_msg_id WHERE t.id = ?2";
constexpr std::string_view kLabelRowOfThread =
    "SELECT " VL_ROW_COLUMNS
    " FROM thread t LEFT JOIN thread_label tc ON tc.thread_id = t.id AND tc.label_id = ?1"
    " LEFT JOIN summary s ON s.message_id = t.last_msg_id WHERE t.id = ?2";

constexpr std::string_view kRowsByIds =
    "SELECT " VL_ROW_COLUMNS
    " FROM thread t JOIN (SELECT id AS thread_id, unread_count > 0 AS unread FROM thread) tc"
    " ON tc.thread_id = t.id LEFT JOIN summary s ON s.message_id = t.last_msg_id"
    " WHERE t.id IN (SELECT value FROM json_each(?1)) AND t.account_id = ?2 ORDER BY t.id";

constexpr std::string_view kThreadsOfAccount =
    "SELECT id FROM thread WHERE id IN (SELECT value FROM json_each(?1)) AND account_id = ?2 ORDER BY id";

constexpr std::string_view kContainerKeyOfThread =
    "SELECT last_msg_at FROM thread_container WHERE container_id = ?1 AND thread_id = ?2"
    " AND (?3 IS NULL OR instr(',' || ?3 || ',', ',' || split || ',') > 0)";
constexpr std::string_view kLabelKeyOfThread =
    "SELECT last_msg_at FROM thread_label WHERE label_id = ?1 AND thread_id = ?2 AND ?3 IS NULL";

constexpr std::string_view kLabelAccount = "SELECT account_id FROM label WHERE id = ?1";
constexpr std::string_view kInboxContainer = "SELECT id FROM container WHERE account_id = ?1 AND role = 'inbox'";
constexpr std::string_view kContainerAccount = "SELECT account_id FROM container WHERE id = ?1";

#undef VL_ROW_COLUMNS
#undef VL_PAGE_RANGE
#undef VL_CONTAINER_PAGE

constexpr std::string_view kSplitNames[] = {"act", "decide", "read", "discard", "unsure"};

// The one split of a set with exactly one of the five bits, or nothing.
std::optional<std::string_view> single_split(SplitSet splits) {
  std::optional<std::string_view> found;
  for (int bit = 0; bit < 5; ++bit) {
    if ((splits & (1u << bit)) == 0) continue;
    if (found) return std::nullopt;
    found = kSplitNames[bit];
  }
  return found;
}

Result<std::uint32_t> get_u32(const db::Statement& row, int col) {
  auto v = row.get_int64(col);
  if (!v) return std::unexpected(v.error());
  if (*v < 0 || *v > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(CoreError::store(fmt::format("Integer {} out of range at index {}", *v, col)));
  }
  return static_cast<std::uint32_t>(*v);
}

// Steps a bound row query to the end, mapping every row.
template <class Sink>
Status collect_rows(db::Statement& st, Sink&& sink) {
  for (;;) {
    auto more = st.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    auto row = read::thread_row_from_sql(st);
    if (!row) return std::unexpected(row.error());
    sink(std::move(*row));
  }
}

// The key and size statements of one list, with the split value they bind as ?2.
struct ListQuery {
  std::string_view keys;
  std::string_view keys_after;
  std::string_view size;
  std::string split_value;
};

ListQuery list_query(ListScope scope, SplitSet splits) {
  if (scope == ListScope::Label) return {kLabelKeys, kLabelKeysAfter, kLabelSize, {}};
  if (scope == ListScope::Container) return {kContainerKeys, kContainerKeysAfter, kContainerSize, {}};
  if (auto one = single_split(splits)) return {kOneSplitKeys, kOneSplitKeysAfter, kOneSplitSize, std::string(*one)};
  return {kSplitSetKeys, kSplitSetKeysAfter, kSplitSetSize, views::split_filter_text(splits)};
}

ThreadRow placeholder_row(const ListKey& key, std::int64_t account_id) {
  ThreadRow row;
  row.thread_id = key.thread_id;
  row.last_msg_at = key.last_msg_at;
  row.account_id = account_id;
  return row;
}

}  // namespace

namespace views {

std::string split_filter_text(SplitSet splits) {
  std::string out;
  for (int bit = 0; bit < 5; ++bit) {
    if ((splits & (1u << bit)) == 0) continue;
    if (!out.empty()) out += ',';
    out += kSplitNames[bit];
  }
  return out;
}

}  // namespace views

namespace read {

std::vector<std::int64_t> parse_label_ids(std::string_view text) {
  std::vector<std::int64_t> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // from_chars takes a minus sign but not a plus sign; the digits must fill the rest.
    std::string_view digits = piece;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (!digits.empty() && digits.front() >= '0' && digits.front() <= '9') {
      const char* first = piece.data() + (piece.front() == '+' ? 1 : 0);
      const char* last = piece.data() + piece.size();
      std::int64_t value = 0;
      auto [ptr, ec] = std::from_chars(first, last, value);
      if (ec == std::errc() && ptr == last) out.push_back(value);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

Result<ThreadRow> thread_row_from_sql(const db::Statement& row) {
  ThreadRow out;
  auto thread_id = row.get_int64(0);
  if (!thread_id) return std::unexpected(thread_id.error());
  out.thread_id = *thread_id;
  auto last_msg_id = row.get_opt_int64(1);
  if (!last_msg_id) return std::unexpected(last_msg_id.error());
  out.last_msg_id = last_msg_id->value_or(0);
  for (auto [col, field] : {std::pair{2, &out.sender}, std::pair{3, &out.subject}, std::pair{4, &out.snippet}}) {
    auto v = row.get_opt_text(col);
    if (!v) return std::unexpected(v.error());
    if (*v) *field = std::move(**v);
  }
  auto last_msg_at = row.get_int64(5);
  if (!last_msg_at) return std::unexpected(last_msg_at.error());
  out.last_msg_at = *last_msg_at;

  auto unread = row.get_bool(6);
  if (!unread) return std::unexpected(unread.error());
  if (!*unread) out.flags |= row_flags::kRead;
  for (auto [col, bit] : {std::pair{7, row_flags::kFlagged}, std::pair{8, row_flags::kAttachments},
                          std::pair{9, row_flags::kRtl}}) {
    auto v = row.get_bool(col);
    if (!v) return std::unexpected(v.error());
    if (*v) out.flags |= bit;
  }
  auto msg_count = get_u32(row, 10);
  if (!msg_count) return std::unexpected(msg_count.error());
  out.msg_count = *msg_count;
  auto split = row.get_text(11);
  if (!split) return std::unexpected(split.error());
  out.split = aggregate::split_from_label(*split);
  auto summary = row.get_opt_text(12);
  if (!summary) return std::unexpected(summary.error());
  out.summary = std::move(*summary);
  auto has_draft = row.get_int64(13);
  if (!has_draft) return std::unexpected(has_draft.error());
  if (*has_draft == 1) out.flags |= row_flags::kDraft;
  if (*has_draft == 2) out.flags |= row_flags::kSending;
  auto lang = row.get_opt_text(14);
  if (!lang) return std::unexpected(lang.error());
  if (*lang && **lang == "ar") out.flags |= row_flags::kArabicSummary;
  auto account_id = row.get_int64(15);
  if (!account_id) return std::unexpected(account_id.error());
  out.account_id = *account_id;
  auto label_ids = row.get_opt_text(16);
  if (!label_ids) return std::unexpected(label_ids.error());
  if (*label_ids) out.label_ids = parse_label_ids(**label_ids);
  if (row.is_null(17)) return out;
  auto label_count = get_u32(row, 17);
  if (!label_count) return std::unexpected(label_count.error());
  out.label_count = *label_count;
  return out;
}

Result<std::vector<ListKey>> list_page_keys(ReaderPool& pool, std::int64_t list_id, ListScope scope,
                                            SplitSet splits) {
  return with_reader(pool, [&](db::Connection& conn) {
    return list_keys(conn, list_id, scope, splits, std::nullopt, std::nullopt);
  });
}

Result<std::vector<ListKey>> list_keys(db::Connection& conn, std::int64_t list_id, ListScope scope, SplitSet splits,
                                       std::optional<ListKey> after, std::optional<std::uint32_t> limit) {
  const ListQuery q = list_query(scope, splits);
  auto st = conn.prepare(after ? q.keys_after : q.keys);
  if (!st) return std::unexpected(st.error());
  st->bind(1, list_id);
  if (scope == ListScope::Splits) st->bind(2, std::string_view(q.split_value));
  if (after) st->bind(3, after->last_msg_at).bind(4, after->thread_id);
  st->bind(5, limit ? static_cast<std::int64_t>(*limit) : std::int64_t{-1});
  std::vector<ListKey> keys;
  if (limit) keys.reserve(*limit);
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return keys;
    auto at = st->get_int64(0);
    if (!at) return std::unexpected(at.error());
    auto id = st->get_int64(1);
    if (!id) return std::unexpected(id.error());
    keys.push_back(ListKey{*at, *id});
  }
}

Result<std::uint64_t> list_size(db::Connection& conn, std::int64_t list_id, ListScope scope, SplitSet splits) {
  const ListQuery q = list_query(scope, splits);
  auto st = conn.prepare(q.size);
  if (!st) return std::unexpected(st.error());
  st->bind(1, list_id);
  if (scope == ListScope::Splits) st->bind(2, std::string_view(q.split_value));
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::uint64_t{0};
  auto n = st->get_int64(0);
  if (!n) return std::unexpected(n.error());
  return *n < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(*n);
}

Result<std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>> list_keys_of_threads(
    ReaderPool& pool, ListScope scope, std::int64_t list_id, const std::set<std::int64_t>& thread_ids,
    const std::optional<std::string>& split_text) {
  using Places = std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>;
  return with_reader(pool, [&](db::Connection& conn) -> Result<Places> {
    auto st = conn.prepare(scope == ListScope::Label ? kLabelKeyOfThread : kContainerKeyOfThread);
    if (!st) return std::unexpected(st.error());
    Places out;
    out.reserve(thread_ids.size());
    for (std::int64_t thread_id : thread_ids) {
      st->reset();
      st->bind(1, list_id).bind(2, thread_id).bind(3, split_text);
      auto more = st->step();
      if (!more) return std::unexpected(more.error());
      std::optional<std::int64_t> at;
      if (*more) {
        auto v = st->get_int64(0);
        if (!v) return std::unexpected(v.error());
        at = *v;
      }
      out.emplace_back(thread_id, at);
    }
    return out;
  });
}

Result<std::vector<ThreadRow>> list_page(ReaderPool& pool, ListScope scope, SplitSet splits, std::int64_t list_id,
                                         std::int64_t account_id, const std::vector<ListKey>& keys) {
  if (keys.empty()) return std::vector<ThreadRow>{};
  return with_reader(pool, [&](db::Connection& conn) -> Result<std::vector<ThreadRow>> {
    const auto limit = static_cast<std::uint32_t>(
        std::min<std::size_t>(keys.size(), std::numeric_limits<std::uint32_t>::max()));
    auto rows = queries::list_page_rows(conn, scope, splits, list_id, keys.front(), limit, keys.back());
    if (!rows) return rows;
    bool aligned = rows->size() == keys.size();
    for (std::size_t i = 0; aligned && i < keys.size(); ++i) aligned = (*rows)[i].thread_id == keys[i].thread_id;
    if (aligned) return rows;
    std::unordered_map<std::int64_t, ThreadRow> prefetched;
    prefetched.reserve(rows->size());
    for (ThreadRow& row : *rows) {
      const std::int64_t id = row.thread_id;
      prefetched.insert_or_assign(id, std::move(row));
    }
    return queries::list_rows_for_keys(conn, scope, list_id, account_id, keys, prefetched);
  });
}

Result<std::optional<std::int64_t>> label_account(ReaderPool& pool, std::int64_t label_id) {
  return with_reader(pool, [&](db::Connection& conn) { return conn.query_int64(kLabelAccount, label_id); });
}

Result<std::optional<std::int64_t>> inbox_container(ReaderPool& pool, std::int64_t account_id) {
  return with_reader(pool, [&](db::Connection& conn) { return conn.query_int64(kInboxContainer, account_id); });
}

Result<std::optional<std::int64_t>> container_account(ReaderPool& pool, std::int64_t container_id) {
  return with_reader(pool, [&](db::Connection& conn) { return conn.query_int64(kContainerAccount, container_id); });
}

}  // namespace read

namespace queries {

Result<std::vector<ThreadRow>> list_page_rows(db::Connection& conn, ListScope scope, SplitSet splits,
                                              std::int64_t list_id, ListKey upper, std::uint32_t limit,
                                              ListKey lower) {
  std::string_view sql = kContainerPage;
  std::string value;
  if (scope == ListScope::Label) {
    sql = kLabelPage;
  } else if (scope == ListScope::Splits) {
    if (auto one = single_split(splits)) {
      sql = kOneSplitPage;
      value = *one;
    } else {
      sql = kSplitSetPage;
      value = views::split_filter_text(splits);
    }
  }
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, list_id)
      .bind(2, upper.last_msg_at)
      .bind(3, upper.thread_id)
      .bind(4, limit)
      .bind(5, lower.last_msg_at)
      .bind(6, lower.thread_id);
  if (scope == ListScope::Splits) st->bind(7, std::string_view(value));
  std::vector<ThreadRow> rows;
  rows.reserve(limit < 512 ? limit : 512);
  if (auto ok = collect_rows(*st, [&](ThreadRow&& row) { rows.push_back(std::move(row)); }); !ok) {
    return std::unexpected(ok.error());
  }
  return rows;
}

Result<std::vector<ThreadRow>> list_rows_for_keys(db::Connection& conn, ListScope scope, std::int64_t list_id,
                                                  std::int64_t account_id, const std::vector<ListKey>& keys,
                                                  std::unordered_map<std::int64_t, ThreadRow>& prefetched) {
  auto st = conn.prepare(scope == ListScope::Label ? kLabelRowOfThread : kContainerRowOfThread);
  if (!st) return std::unexpected(st.error());
  std::vector<ThreadRow> rows;
  rows.reserve(keys.size());
  for (const ListKey& key : keys) {
    if (auto found = prefetched.find(key.thread_id); found != prefetched.end()) {
      rows.push_back(std::move(found->second));
      prefetched.erase(found);
      continue;
    }
    st->reset();
    st->bind(1, list_id).bind(2, key.thread_id);
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) {
      rows.push_back(placeholder_row(key, account_id));
      continue;
    }
    auto row = read::thread_row_from_sql(*st);
    if (!row) return std::unexpected(row.error());
    rows.push_back(std::move(*row));
  }
  return rows;
}

Result<std::unordered_map<std::int64_t, ThreadRow>> list_rows_by_ids(db::Connection& conn, std::string_view ids_json,
                                                                     std::int64_t account_id) {
  auto st = conn.prepare(kRowsByIds);
  if (!st) return std::unexpected(st.error());
  st->bind(1, ids_json).bind(2, account_id);
  std::unordered_map<std::int64_t, ThreadRow> rows;
  if (auto ok = collect_rows(*st, [&](ThreadRow&& row) {
        const std::int64_t id = row.thread_id;
        rows.insert_or_assign(id, std::move(row));
      });
      !ok) {
    return std::unexpected(ok.error());
  }
  return rows;
}

Result<std::set<std::int64_t>> threads_of_account(db::Connection& conn, std::string_view ids_json,
                                                  std::int64_t account_id) {
  auto st = conn.prepare(kThreadsOfAccount);
  if (!st) return std::unexpected(st.error());
  st->bind(1, ids_json).bind(2, account_id);
  auto ids = db::collect_ids(*st);
  if (!ids) return std::unexpected(ids.error());
  return std::set<std::int64_t>(ids->begin(), ids->end());
}

}  // namespace queries

}  // namespace velmorant
