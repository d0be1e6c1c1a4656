#include "velmorant/store/content/contact_index_merge.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/content/index_merge.hpp"

namespace velmorant::contact_index_merge {
namespace {

struct Index {
  std::string_view name;
  // One step: every segment taken as one level, at most kStepPages leaf pages written (a negative
  // page count merges down to one segment, two segments or more at a time).
  std::string_view step;
};

const std::string kStepPagesText = std::to_string(kStepPages);
const std::string kWordsStep = "INSERT INTO contact_fts(contact_fts, rank) VALUES ('merge', -" + kStepPagesText + ")";
const std::string kAddressesStep =
    "INSERT INTO contact_address_fts(contact_address_fts, rank) VALUES ('merge', -" + kStepPagesText + ")";
const Index kIndexes[] = {{"contact_fts", kWordsStep}, {"contact_address_fts", kAddressesStep}};

constexpr std::string_view kSavepoint = "SAVEPOINT contact_index_merge";
constexpr std::string_view kRelease = "RELEASE contact_index_merge";
constexpr std::string_view kUndo = "ROLLBACK TO contact_index_merge";

struct Shape {
  int segments = 0;
  bool merging = false;
};

Result<Shape> shape_of(db::Connection& conn, std::string_view index) {
  auto levels = index_merge::structure(conn, index);
  if (!levels) return std::unexpected(levels.error());
  Shape out;
  for (const index_merge::Level& level : *levels) {
    out.segments += level.segments;
    out.merging = out.merging || level.merging > 0;
  }
  return out;
}

bool is_due(const Shape& s) { return s.segments > kMergeAbove || (s.merging && s.segments > 1); }

}  // namespace

Result<bool> due(db::Connection& conn) {
  for (const Index& index : kIndexes) {
    auto shape = shape_of(conn, index.name);
    if (!shape) return std::unexpected(shape.error());
    if (is_due(*shape)) return true;
  }
  return false;
}

Result<bool> merge(db::Connection& conn, std::chrono::nanoseconds budget, const std::function<bool()>& stop) {
  const auto started = std::chrono::steady_clock::now();
  if (stop && stop()) return false;
  if (auto began = conn.exec(kSavepoint); !began) return std::unexpected(began.error());
  const auto undo = [&conn](CoreError error) -> Result<bool> {
    if (conn.in_transaction()) {
      (void)conn.exec(kUndo);
      (void)conn.exec(kRelease);
    }
    return std::unexpected(std::move(error));
  };
  bool done = true;
  bool first_step = true;
  for (const Index& index : kIndexes) {
    auto shape = shape_of(conn, index.name);
    if (!shape) return undo(std::move(shape.error()));
    if (!is_due(*shape)) continue;
    // Once begun, down to one segment.
    while (shape->segments > 1) {
      if (!first_step && (std::chrono::steady_clock::now() - started >= budget || (stop && stop()))) {
        done = false;
        break;
      }
      first_step = false;
      const std::int64_t before = conn.total_changes();
      if (auto ran = conn.exec(index.step); !ran) return undo(std::move(ran.error()));
      // A step that wrote nothing but the command's own row found nothing the index would merge.
      if (conn.total_changes() - before < 2) break;
      shape = shape_of(conn, index.name);
      if (!shape) return undo(std::move(shape.error()));
    }
    if (!done) break;
  }
  if (auto released = conn.exec(kRelease); !released) return std::unexpected(released.error());
  return done;
}

}  // namespace velmorant::contact_index_merge
