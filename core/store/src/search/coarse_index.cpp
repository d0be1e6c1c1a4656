#include "velmorant/store/search/coarse_index.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "velmorant/store/search/vector_chunks.hpp"

namespace velmorant::search {
namespace {

constexpr std::string_view kOne =
    "SELECT v.model_id, m.account_id, v.coarse FROM message_vec v JOIN message m ON m.id = v.rowid"
    " WHERE v.rowid = ?1";
constexpr std::string_view kActiveModel = "SELECT id FROM embedding_model WHERE active = 1";

constexpr int kMaxDistance = static_cast<int>(CoarseIndex::kWords * 64);
constexpr std::uint16_t kFiltered = kMaxDistance + 1;

using Histogram = std::array<std::uint32_t, kMaxDistance + 2>;

// The distance of every row to the query (kFiltered for rows of another account) and how many rows
// have each distance. The pass reads every row's 96 bytes once, so it is bound by memory more than
// by counting, and more threads were no faster on a busy machine (docs/performance-history.md,
// "Typed search"). It is built three times: portable, with the popcount instruction, and with
// AVX-512's vector popcount (the twelve words in two registers); the first call picks the best one
// the processor has. Each version writes its loop out: a lambda would not take on its function's
// target.
using MeasureAll = void (*)(std::span<const CoarseIndex::Bits>, std::span<const std::int64_t>,
                            const CoarseIndex::Bits&, std::optional<std::int64_t>, std::vector<std::uint16_t>&,
                            Histogram&);

void measure_portable(std::span<const CoarseIndex::Bits> bits, std::span<const std::int64_t> accounts,
                      const CoarseIndex::Bits& query, std::optional<std::int64_t> account,
                      std::vector<std::uint16_t>& d, Histogram& histogram) {
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (account && accounts[i] != *account) {
      d[i] = kFiltered;
      continue;
    }
    int sum = 0;
    for (std::size_t w = 0; w < CoarseIndex::kWords; ++w) sum += std::popcount(bits[i][w] ^ query[w]);
    d[i] = static_cast<std::uint16_t>(sum);
    ++histogram[d[i]];
  }
}

#if defined(__x86_64__)
__attribute__((target("popcnt"))) void measure_popcnt(std::span<const CoarseIndex::Bits> bits,
                                                      std::span<const std::int64_t> accounts,
                                                      const CoarseIndex::Bits& query,
                                                      std::optional<std::int64_t> account,
                                                      std::vector<std::uint16_t>& d, Histogram& histogram) {
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (account && accounts[i] != *account) {
      d[i] = kFiltered;
      continue;
    }
    int sum = 0;
    for (std::size_t w = 0; w < CoarseIndex::kWords; ++w) sum += __builtin_popcountll(bits[i][w] ^ query[w]);
    d[i] = static_cast<std::uint16_t>(sum);
    ++histogram[d[i]];
  }
}

__attribute__((target("avx512f,avx512vpopcntdq"))) void measure_avx512(
    std::span<const CoarseIndex::Bits> bits, std::span<const std::int64_t> accounts, const CoarseIndex::Bits& query,
    std::optional<std::int64_t> account, std::vector<std::uint16_t>& d, Histogram& histogram) {
  static_assert(CoarseIndex::kWords == 12);
  // Words 0-7 in one register, words 8-11 in the low half of another (the masked load reads only
  // those four and zeroes the rest).
  constexpr __mmask8 kHigh = 0x0F;
  const __m512i q_low = _mm512_loadu_si512(query.data());
  const __m512i q_high = _mm512_maskz_loadu_epi64(kHigh, query.data() + 8);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (account && accounts[i] != *account) {
      d[i] = kFiltered;
      continue;
    }
    const std::uint64_t* row = bits[i].data();
    const __m512i low = _mm512_popcnt_epi64(_mm512_xor_si512(_mm512_loadu_si512(row), q_low));
    const __m512i high = _mm512_popcnt_epi64(_mm512_xor_si512(_mm512_maskz_loadu_epi64(kHigh, row + 8), q_high));
    // Each of the eight sums is at most 128: one byte each, added by one byte-sum instruction.
    const __m128i sums = _mm512_maskz_cvtepi64_epi8(0xFF, _mm512_add_epi64(low, high));
    d[i] = static_cast<std::uint16_t>(_mm_cvtsi128_si32(_mm_sad_epu8(sums, _mm_setzero_si128())));
    ++histogram[d[i]];
  }
}
#endif

MeasureAll pick_measure() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq")) return measure_avx512;
  if (__builtin_cpu_supports("popcnt")) return measure_popcnt;
#endif
  return measure_portable;
}

}  // namespace

CoarseIndex::Bits CoarseIndex::pack(std::span<const std::uint8_t> bytes) {
  Bits out{};
  std::memcpy(out.data(), bytes.data(), std::min(bytes.size(), sizeof(Bits)));
  return out;
}

void CoarseIndex::note_changed(const std::set<std::int64_t>& message_ids) { pending_.note(message_ids); }

void CoarseIndex::note_all_changed() { pending_.note_all(); }

std::size_t CoarseIndex::size() const {
  std::shared_lock guard(rows_lock_);
  return rows_.rowids.size();
}

bool CoarseIndex::built_for(std::int64_t model_id) const {
  std::shared_lock guard(rows_lock_);
  return model_ == model_id;
}

void CoarseIndex::Rows::put(std::int64_t rowid, std::int64_t account, const Bits& row_bits) {
  if (slot.empty() && !rowids.empty()) index();
  if (auto found = slot.find(rowids, rowid)) {
    accounts[*found] = account;
    bits[*found] = row_bits;
    return;
  }
  rowids.push_back(rowid);
  accounts.push_back(account);
  bits.push_back(row_bits);
  slot.insert(rowids, rowids.size() - 1);
}

void CoarseIndex::Rows::remove(std::int64_t rowid) {
  if (slot.empty() && !rowids.empty()) index();
  const auto found = slot.find(rowids, rowid);
  if (!found) return;
  const std::size_t at = *found;
  const std::size_t last = rowids.size() - 1;
  slot.erase(rowids, rowid);
  if (at != last) {
    rowids[at] = rowids[last];
    accounts[at] = accounts[last];
    bits[at] = bits[last];
    slot.move(rowids, rowids[at], at);
  }
  rowids.pop_back();
  accounts.pop_back();
  bits.pop_back();
}

void CoarseIndex::Rows::index() {
  if (slot.fill(rowids)) return;
  // A row named twice (only a damaged table does that): the later one holds, as `put` keeps it.
  Rows kept;
  for (std::size_t i = 0; i < rowids.size(); ++i) kept.put(rowids[i], accounts[i], bits[i]);
  *this = std::move(kept);
}

Status CoarseIndex::read_all(db::Connection& conn, std::int64_t model_id, Rows& rows, std::stop_token stop) {
  // Straight from the vector table's chunks of the model (vector_chunks.hpp): a scan through the
  // table itself does the table's per-row work for every row, seconds of CPU at a million rows. The
  // rows go to the arrays; they are indexed by rowid when a change first needs it (`prepare_slots`,
  // or `put` and `remove`).
  return read_sign_bits(
      conn, model_id, sizeof(Bits),
      [&](std::int64_t rowid, std::int64_t account, std::span<const std::uint8_t> bytes) {
        rows.rowids.push_back(rowid);
        rows.accounts.push_back(account);
        rows.bits.push_back(pack(bytes));
      },
      stop);
}

Status CoarseIndex::reread(db::Connection& conn, std::int64_t model_id, const std::set<std::int64_t>& changed) {
  return reread_into(conn, model_id, rows_, changed);
}

Status CoarseIndex::reread_into(db::Connection& conn, std::int64_t model_id, Rows& rows,
                                const std::set<std::int64_t>& changed) {
  if (changed.empty()) return {};
  auto st = conn.prepare(kOne);
  if (!st) return std::unexpected(st.error());
  for (std::int64_t rowid : changed) {
    st->reset();
    st->bind(1, rowid);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (*row && st->int64(0) == model_id) {
      rows.put(rowid, st->int64(1), pack(st->blob(2)));
    } else {
      rows.remove(rowid);
    }
  }
  return {};
}

Result<bool> CoarseIndex::catch_up(db::Connection& conn, std::int64_t model_id, std::stop_token stop,
                                   bool claimed, Held* given) {
  if (!claimed) {
    std::shared_lock rows(rows_lock_);
    if (building_) return false;
    if (pending_.empty() && model_ == model_id) return true;
  }
  std::unique_lock rows(rows_lock_);
  if (building_ && !claimed) return false;
  // Whether this thread holds `building_`; it lets go of it on every way out.
  bool owned = claimed;
  const auto let_go = [&] {
    if (!owned) return;
    owned = false;
    building_ = false;
    built_.notify_all();
  };
  for (;;) {
    // Ids are taken before anything is read, and a commit names its ids only once it is
    // committed: every read below sees at least the commits whose ids it takes.
    auto taken = pending_.take();
    auto failed = [&](CoreError error) -> Result<bool> {
      let_go();
      // What was taken is not lost: the next query tries again from scratch.
      note_all_changed();
      return std::unexpected(std::move(error));
    };
    if (!taken.all && model_ == model_id) {
      if (!taken.ids.empty()) ++generation_;
      if (auto ok = reread(conn, model_id, taken.ids); !ok) return failed(ok.error());
      let_go();
      return true;
    }
    // A whole build, outside the lock: queries meanwhile are told the index is not ready. The ids
    // that commits name meanwhile stay pending and are read again once the rows are in place.
    building_ = true;
    owned = true;
    model_.reset();
    rows_ = Rows{};
    ++generation_;
    rows.unlock();
    Rows fresh;
    Status read;
    // Rows given (kept when the store last closed) stand for the table as it was before the
    // changes taken above, which are read again over them.
    const bool from_given = given != nullptr && !taken.all && given->model == model_id;
    if (from_given) {
      static_cast<Held&>(fresh) = std::move(*given);
      read = reread_into(conn, model_id, fresh, taken.ids);
    } else {
      read = read_all(conn, model_id, fresh, stop);
    }
    given = nullptr;
    rows.lock();
    if (!read) return failed(read.error());
    rows_ = std::move(fresh);
    ++generation_;
    rows_.model = model_id;
    model_ = model_id;
    let_go();
    // The next turn takes what commits named during the read (or builds again after a bulk change).
  }
}

void CoarseIndex::make_scratch_present(std::size_t rows) const {
  // Written through once here, so its pages are present when the first query comes.
  std::lock_guard scratch(scratch_lock_);
  if (scratch_.size() < rows) scratch_.resize(rows);
}

void CoarseIndex::prepare_slots() {
  HeldArray<std::int64_t> rowids;
  std::uint64_t generation = 0;
  std::size_t held = 0;
  {
    std::shared_lock rows(rows_lock_);
    held = rows_.rowids.size();
  }
  make_scratch_present(held);
  {
    std::shared_lock rows(rows_lock_);
    if (!rows_.slot.empty() || rows_.rowids.empty()) return;
    rowids = rows_.rowids;
    generation = generation_;
  }
  // Made outside the lock, which searches take, put in place unless the rows changed meanwhile
  // (then the change made it). A row named twice is left to `index`, which keeps the later one.
  RowSlots slot;
  if (!slot.fill(rowids)) return;
  std::unique_lock rows(rows_lock_);
  if (generation_ == generation && rows_.slot.empty()) rows_.slot = std::move(slot);
}

bool CoarseIndex::claim() {
  std::unique_lock rows(rows_lock_);
  if (building_) return false;
  building_ = true;
  return true;
}

void CoarseIndex::release() {
  std::unique_lock rows(rows_lock_);
  building_ = false;
  built_.notify_all();
}

Status CoarseIndex::build(db::Connection& conn, std::stop_token stop, bool claimed) {
  return build_from(conn, stop, claimed, nullptr);
}

void CoarseIndex::expect_held() { (void)pending_.take(); }

Status CoarseIndex::adopt(db::Connection& conn, Held held, std::stop_token stop) {
  // Before the rows are in: a search waits for them, and its first pass would otherwise fault in
  // the fresh array itself.
  make_scratch_present(held.rowids.size());
  return build_from(conn, stop, true, &held);
}

Status CoarseIndex::build_from(db::Connection& conn, std::stop_token stop, bool claimed, Held* given) {
  auto model = conn.query_int64(kActiveModel);
  if (!model || !*model) {
    if (claimed) release();
    if (!model) return std::unexpected(model.error());
    return {};
  }
  auto ready = catch_up(conn, **model, stop, claimed, given);
  if (!ready) return std::unexpected(ready.error());
  return {};
}

Status CoarseIndex::with_held(db::Connection& conn, const std::function<Status(const Held&)>& use) {
  std::optional<std::int64_t> model;
  {
    std::shared_lock rows(rows_lock_);
    if (building_ || !model_ || pending_.all()) return {};
    model = model_;
  }
  auto ready = catch_up(conn, *model, {});
  if (!ready) return std::unexpected(ready.error());
  if (!*ready) return {};
  std::shared_lock rows(rows_lock_);
  if (building_ || model_ != model) return {};
  return use(rows_);
}

Result<std::optional<std::vector<std::int64_t>>> CoarseIndex::nearest_if_ready(
    db::Connection& conn, std::int64_t model_id, std::optional<std::int64_t> account,
    std::span<const std::uint8_t> bits, std::size_t k, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto ready = catch_up(conn, model_id, {});
    if (!ready) return std::unexpected(ready.error());
    if (*ready) {
      std::shared_lock rows(rows_lock_);
      // A build that started since the catch-up (another model's, or after a bulk change) emptied
      // the rows: not ready after all.
      if (!building_ && model_ == model_id) {
        auto found = nearest_held(account, bits, k);
        if (!found) return std::unexpected(found.error());
        return std::optional<std::vector<std::int64_t>>(std::move(*found));
      }
    }
    // Shared: a waiting search must not queue behind a reader of the rows (the warm-up's copy of
    // the rowids for the slot table takes a few milliseconds right after the rows are adopted).
    std::shared_lock rows(rows_lock_);
    if (!built_.wait_until(rows, until, [&] { return !building_; }))
      return std::optional<std::vector<std::int64_t>>{};
  }
}

Result<std::vector<std::int64_t>> CoarseIndex::nearest(db::Connection& conn, std::int64_t model_id,
                                                       std::optional<std::int64_t> account,
                                                       std::span<const std::uint8_t> bits, std::size_t k) {
  for (;;) {
    auto found = nearest_if_ready(conn, model_id, account, bits, k);
    if (!found) return std::unexpected(found.error());
    if (*found) return std::move(**found);
    std::shared_lock rows(rows_lock_);
    built_.wait(rows, [&] { return !building_; });
  }
}

Result<std::vector<std::int64_t>> CoarseIndex::nearest_held(std::optional<std::int64_t> account,
                                                            std::span<const std::uint8_t> bits,
                                                            std::size_t k) const {
  if (k == 0) return std::vector<std::int64_t>{};
  const Bits query = pack(bits);

  // One pass for the distances and their histogram, which gives the cut; a second keeps the rows
  // under the cut and those at it, which are then ordered.
  const std::size_t n = rows_.rowids.size();
  std::unique_lock scratch(scratch_lock_, std::try_to_lock);
  std::vector<std::uint16_t> own;
  std::vector<std::uint16_t>& d = scratch.owns_lock() ? scratch_ : own;
  // Every row's distance is written below: the values kept from the last query do not matter.
  if (d.size() < n) d.resize(n);
  Histogram histogram{};
  static const MeasureAll measure_all = pick_measure();
  measure_all({rows_.bits.data(), n}, {rows_.accounts.data(), n}, query, account, d, histogram);
  int cut = 0;
  std::size_t below = 0;
  while (cut <= kMaxDistance && below + histogram[cut] < k) below += histogram[cut++];
  std::vector<std::pair<int, std::int64_t>> kept;
  kept.reserve(std::min(n, k + 64));
  for (std::size_t i = 0; i < n; ++i) {
    if (d[i] <= cut && d[i] != kFiltered) kept.emplace_back(d[i], rows_.rowids[i]);
  }
  std::sort(kept.begin(), kept.end());
  if (kept.size() > k) kept.resize(k);
  std::vector<std::int64_t> out;
  out.reserve(kept.size());
  for (const auto& [dist, rowid] : kept) out.push_back(rowid);
  return out;
}

}  // namespace velmorant::search
