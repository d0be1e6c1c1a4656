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

constexpr int kMaxDistance = static_cast<int>(CoarseIndex::kWords * 64);
constexpr std::uint16_t kFiltered = kMaxDistance + 1;

using Histogram = std::array<std::uint32_t, kMaxDistance + 2>;

// The distance of every row to the query (kFiltered for rows of another account) and how many
// rows have each distance. The pass reads every row's 96 bytes once, so it is bound by memory more
// than by counting (about 15 ms for 1M rows here, one thread; more threads were no faster on a
// busy machine). It is built three times: portable, with the popcount instruction, and with
// AVX-512's vector popcount (the twelve words in two registers); the first call picks the
// best one the processor has. Each version writes its loop out: a lambda would not take on its
// function's target.
using MeasureAll = void (*)(const std::vector<CoarseIndex::Bits>&, const std::vector<std::int64_t>&,
                            const CoarseIndex::Bits&, std::optional<std::int64_t>, std::vector<std::uint16_t>&,
                            Histogram&);

void measure_portable(const std::vector<CoarseIndex::Bits>& bits, const std::vector<std::int64_t>& accounts,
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
__attribute__((target("popcnt"))) void measure_popcnt(const std::vector<CoarseIndex::Bits>& bits,
                                                      const std::vector<std::int64_t>& accounts,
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
    const std::vector<CoarseIndex::Bits>& bits, const std::vector<std::int64_t>& accounts,
    const CoarseIndex::Bits& query, std::optional<std::int64_t> account, std::vector<std::uint16_t>& d,
    Histogram& histogram) {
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
  return rowids_.size();
}

void CoarseIndex::put(std::int64_t rowid, std::int64_t account, const Bits& bits) {
  if (auto found = slot_.find(rowid); found != slot_.end()) {
    accounts_[found->second] = account;
    bits_[found->second] = bits;
    return;
  }
  slot_.emplace(rowid, rowids_.size());
  rowids_.push_back(rowid);
  accounts_.push_back(account);
  bits_.push_back(bits);
}

void CoarseIndex::remove(std::int64_t rowid) {
  auto found = slot_.find(rowid);
  if (found == slot_.end()) return;
  const std::size_t at = found->second;
  const std::size_t last = rowids_.size() - 1;
  slot_.erase(found);
  if (at != last) {
    rowids_[at] = rowids_[last];
    accounts_[at] = accounts_[last];
    bits_[at] = bits_[last];
    slot_[rowids_[at]] = at;
  }
  rowids_.pop_back();
  accounts_.pop_back();
  bits_.pop_back();
}

Status CoarseIndex::rebuild(db::Connection& conn, std::int64_t model_id) {
  model_.reset();
  rowids_.clear();
  accounts_.clear();
  bits_.clear();
  slot_.clear();
  // Straight from the vector table's chunks of the model (vector_chunks.hpp): a scan through the
  // table itself does the table's per-row work for every row (about 6 s of CPU at 1M rows).
  auto read = read_sign_bits(conn, model_id, sizeof(Bits), [&](std::int64_t rowid, std::int64_t account,
                                                                std::span<const std::uint8_t> bytes) {
    put(rowid, account, pack(bytes));
  });
  if (!read) return std::unexpected(read.error());
  model_ = model_id;
  return {};
}

Status CoarseIndex::catch_up(db::Connection& conn, std::int64_t model_id) {
  {
    std::shared_lock rows(rows_lock_);
    if (pending_.empty() && model_ == model_id) return {};
  }
  std::unique_lock rows(rows_lock_);
  auto taken = pending_.take();
  const std::set<std::int64_t>& changed = taken.ids;
  const bool all = taken.all;
  auto failed = [&](CoreError error) -> Status {
    // What was taken is not lost: the next query tries again from scratch.
    note_all_changed();
    return std::unexpected(std::move(error));
  };
  if (all || model_ != model_id) {
    if (auto ok = rebuild(conn, model_id); !ok) return failed(ok.error());
    return {};
  }
  auto st = conn.prepare(kOne);
  if (!st) return failed(st.error());
  for (std::int64_t rowid : changed) {
    st->reset();
    st->bind(1, rowid);
    auto row = st->step();
    if (!row) return failed(row.error());
    if (*row && st->int64(0) == model_id) {
      put(rowid, st->int64(1), pack(st->blob(2)));
    } else {
      remove(rowid);
    }
  }
  return {};
}

Result<std::vector<std::int64_t>> CoarseIndex::nearest(db::Connection& conn, std::int64_t model_id,
                                                       std::optional<std::int64_t> account,
                                                       std::span<const std::uint8_t> bits, std::size_t k) {
  if (auto ok = catch_up(conn, model_id); !ok) return std::unexpected(ok.error());
  const Bits query = pack(bits);
  std::shared_lock rows(rows_lock_);
  if (model_ != model_id || k == 0) return std::vector<std::int64_t>{};

  // One pass for the distances and their histogram, which gives the cut; a second keeps the rows
  // under the cut and those at it, which are then ordered.
  const std::size_t n = rowids_.size();
  std::vector<std::uint16_t> d(n);
  Histogram histogram{};
  static const MeasureAll measure_all = pick_measure();
  measure_all(bits_, accounts_, query, account, d, histogram);
  int cut = 0;
  std::size_t below = 0;
  while (cut <= kMaxDistance && below + histogram[cut] < k) below += histogram[cut++];
  std::vector<std::pair<int, std::int64_t>> kept;
  kept.reserve(std::min(n, k + 64));
  for (std::size_t i = 0; i < n; ++i) {
    if (d[i] <= cut && d[i] != kFiltered) kept.emplace_back(d[i], rowids_[i]);
  }
  std::sort(kept.begin(), kept.end());
  if (kept.size() > k) kept.resize(k);
  std::vector<std::int64_t> out;
  out.reserve(kept.size());
  for (const auto& [dist, rowid] : kept) out.push_back(rowid);
  return out;
}

}  // namespace velmorant::search
