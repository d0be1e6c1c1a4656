// The ids that commits changed and an in-memory index has not taken in yet, or "all of them".
// Commits note ids on the writer thread; a query takes them before it catches up.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

namespace velmorant::search {

class PendingIds {
 public:
  // `all`: everything counts as changed until the first take (an index not built yet).
  explicit PendingIds(bool all) : all_(all) {}

  void note(const std::set<std::int64_t>& ids) {
    std::lock_guard guard(lock_);
    if (!all_) ids_.insert(ids.begin(), ids.end());
  }
  void note_all() {
    std::lock_guard guard(lock_);
    all_ = true;
    ids_.clear();
  }
  [[nodiscard]] bool all() {
    std::lock_guard guard(lock_);
    return all_;
  }
  [[nodiscard]] bool empty() {
    std::lock_guard guard(lock_);
    return !all_ && ids_.empty();
  }

  struct Taken {
    std::set<std::int64_t> ids;
    bool all = false;
  };
  // What is pending, leaving nothing behind.
  [[nodiscard]] Taken take() {
    std::lock_guard guard(lock_);
    return Taken{std::exchange(ids_, {}), std::exchange(all_, false)};
  }

 private:
  std::mutex lock_;
  std::set<std::int64_t> ids_;
  bool all_;
};

}  // namespace velmorant::search
