#include "velmorant/store/content/index_merge.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant::index_merge {
namespace {

// One step: at most kStepPages leaf pages written, only from a level holding 4 or more segments
// (the index's "usermerge"). A step that did nothing changes at most the command's own row.
const std::string kStep =
    "INSERT INTO message_fts(message_fts, rank) VALUES ('merge', " + std::to_string(kStepPages) + ")";
// One step of merging every segment as one level (a negative page count), at most kStepPages leaf
// pages written; the positive steps after it carry the merge on, as they carry on any merge under way.
const std::string kWholeStep =
    "INSERT INTO message_fts(message_fts, rank) VALUES ('merge', -" + std::to_string(kStepPages) + ")";
constexpr std::string_view kSavepoint = "SAVEPOINT index_merge";
constexpr std::string_view kRelease = "RELEASE index_merge";
constexpr std::string_view kUndo = "ROLLBACK TO index_merge";
// The second layout's marker after the cookie; segments then carry 8 values instead of 3.
constexpr std::uint8_t kSecondLayout[] = {0xff, 0x00, 0x00, 0x01};
// More than the index itself allows on a level (2,000) or in all.
constexpr std::uint64_t kMostSegments = 2000;
constexpr std::uint64_t kMostLevels = 64;

// SQLite's varint: 7 bits a byte, high bit set while more follow, the ninth byte whole.
class VarintReader {
 public:
  explicit VarintReader(const std::vector<std::uint8_t>& bytes, std::size_t at) : bytes_(bytes), at_(at) {}
  // Nothing when the record ends first.
  std::optional<std::uint64_t> next() {
    std::uint64_t v = 0;
    for (int n = 0; n < 9; ++n) {
      if (at_ >= bytes_.size()) return std::nullopt;
      const std::uint8_t byte = bytes_[at_++];
      if (n == 8) return (v << 8) | byte;
      v = (v << 7) | (byte & 0x7f);
      if ((byte & 0x80) == 0) return v;
    }
    return v;
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_;
};

CoreError damaged_structure() { return CoreError::store("full-text index: its structure record is damaged"); }

// Steps of `step` until one changes nothing (gives true), `budget` is spent or `stop` says so; the
// first step runs unless `stop` says so already.
Result<bool> run_steps(db::Connection& conn, const std::string& step, std::chrono::nanoseconds budget,
                       const std::function<bool()>& stop) {
  const auto started = std::chrono::steady_clock::now();
  if (stop && stop()) return false;
  if (auto began = conn.exec(kSavepoint); !began) return std::unexpected(began.error());
  bool merged = false;
  for (;;) {
    const std::int64_t before = conn.total_changes();
    if (auto ran = conn.exec(step); !ran) {
      // Nothing of the merge stays; the job's own writes before it do.
      if (conn.in_transaction()) {
        (void)conn.exec(kUndo);
        (void)conn.exec(kRelease);
      }
      return std::unexpected(ran.error());
    }
    if (conn.total_changes() - before < 2) {
      merged = true;
      break;
    }
    if (std::chrono::steady_clock::now() - started >= budget || (stop && stop())) break;
  }
  if (auto released = conn.exec(kRelease); !released) return std::unexpected(released.error());
  return merged;
}

}  // namespace

Result<bool> merge(db::Connection& conn, std::chrono::nanoseconds budget, const std::function<bool()>& stop) {
  return run_steps(conn, kStep, budget, stop);
}

Result<bool> whole_merge_due(db::Connection& conn) {
  auto read = structure(conn, "message_fts");
  if (!read) return std::unexpected(read.error());
  int segments = 0;
  bool merging = false;
  std::uint64_t total = 0;
  std::uint64_t largest = 0;
  for (const Level& level : *read) {
    merging = merging || level.merging > 0;
    segments += level.segments;
    for (const std::uint64_t pages : level.pages) {
      total += pages;
      largest = std::max(largest, pages);
    }
  }
  // A merge under way that `merge` did not carry on is carried on by the whole merge's step.
  return segments > 1 && (merging || (total - largest) * kWholeShare >= largest);
}

Result<bool> merge_whole(db::Connection& conn, std::chrono::nanoseconds budget, const std::function<bool()>& stop) {
  const auto started = std::chrono::steady_clock::now();
  const auto left = [&] { return budget - (std::chrono::steady_clock::now() - started); };
  for (bool first = true;; first = false) {
    auto levels = merge(conn, left(), stop);
    if (!levels || !*levels) return levels;
    auto due = whole_merge_due(conn);
    if (!due) return std::unexpected(due.error());
    if (!*due) return true;
    // After a first step that found nothing to merge by levels, a step of the whole merge runs
    // whatever the budget, as a first step does.
    if ((!first && left() <= std::chrono::nanoseconds::zero()) || (stop && stop())) return false;
    // One step begins it (a zero budget runs the one step); `merge` carries it on.
    auto began = run_steps(conn, kWholeStep, std::chrono::nanoseconds::zero(), stop);
    if (!began) return began;
    if (*began) return true;  // the index found nothing to merge after all
  }
}

Result<std::vector<int>> levels(db::Connection& conn) { return levels(conn, "message_fts"); }

Result<std::vector<int>> levels(db::Connection& conn, std::string_view index) {
  auto read = structure(conn, index);
  if (!read) return std::unexpected(read.error());
  std::vector<int> out;
  for (const Level& level : *read) out.push_back(level.segments);
  return out;
}

Result<std::vector<Level>> structure(db::Connection& conn, std::string_view index) {
  // The index's name is one of the store's own, never a value from outside.
  const std::string sql = "SELECT block FROM " + std::string(index) + "_data WHERE id = 10";
  std::vector<std::uint8_t> block;
  {
    auto st = conn.prepare(sql);
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::vector<Level>{};
    block = st->blob(0);
  }
  if (block.size() < 4) return std::unexpected(damaged_structure());
  const bool second =
      block.size() >= 8 && std::equal(std::begin(kSecondLayout), std::end(kSecondLayout), block.begin() + 4);
  VarintReader in(block, second ? 8 : 4);
  const auto level_count = in.next();
  const auto total = in.next();
  const auto counter = in.next();
  if (!level_count || !total || !counter || *level_count > kMostLevels || *total > kMostSegments) {
    return std::unexpected(damaged_structure());
  }
  const int per_segment = second ? 8 : 3;
  std::vector<Level> out;
  std::uint64_t seen = 0;
  for (std::uint64_t level = 0; level < *level_count; ++level) {
    const auto merging = in.next();
    const auto segments = in.next();
    if (!merging || !segments || *segments > kMostSegments - seen) return std::unexpected(damaged_structure());
    seen += *segments;
    Level read{static_cast<int>(*segments), static_cast<int>(*merging), {}};
    for (std::uint64_t segment = 0; segment < *segments; ++segment) {
      // The segment's id, first and last leaf page, then the second layout's five more.
      std::optional<std::uint64_t> values[3];
      for (auto& value : values) value = in.next();
      for (int more = 3; more < per_segment; ++more)
        if (!in.next()) return std::unexpected(damaged_structure());
      if (!values[0] || !values[1] || !values[2]) return std::unexpected(damaged_structure());
      read.pages.push_back(*values[2] >= *values[1] ? *values[2] - *values[1] + 1 : 0);
    }
    out.push_back(std::move(read));
  }
  if (seen != *total) return std::unexpected(damaged_structure());
  return out;
}

bool may_merge_later(db::Connection& conn) {
  auto counts = levels(conn);
  if (!counts) return false;
  return std::all_of(counts->begin() + std::min<std::size_t>(1, counts->size()), counts->end(),
                     [](int segments) { return segments <= kLaterLimit; });
}

}  // namespace velmorant::index_merge
