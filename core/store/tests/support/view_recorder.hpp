// What the view tests share: an observer that records every change it is told of, and the thread
// ids of a page's rows or of a list's keys, in order.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "velmorant/store/reads/list_pages.hpp"
#include "velmorant/store/views/view_change.hpp"

namespace velmorant::mail_testing {

// Records the changes it is told of (on the view thread); `take` hands them over.
struct Recorder : ViewObserver {
  std::mutex lock;
  std::vector<ViewChange> seen;
  void changed(const ViewChange& change) override {
    std::lock_guard guard(lock);
    seen.push_back(change);
  }
  std::vector<ViewChange> take() {
    std::lock_guard guard(lock);
    return std::exchange(seen, {});
  }
};

inline std::vector<std::int64_t> ids_of(const std::vector<ThreadRow>& rows) {
  std::vector<std::int64_t> out;
  for (const auto& r : rows) out.push_back(r.thread_id);
  return out;
}

inline std::vector<std::int64_t> ids_of(const std::vector<ListKey>& keys) {
  std::vector<std::int64_t> out;
  for (const auto& k : keys) out.push_back(k.thread_id);
  return out;
}

}  // namespace velmorant::mail_testing
