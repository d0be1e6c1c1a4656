// The live thread lists handed to the application (`MailView`), over the store's view sources.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/views/view_change.hpp"
#include "velmorant/store/views/view_source.hpp"

namespace velmorant {

// The longest page a list hands out, and the most times one positions request may name.
inline constexpr std::uint32_t kMaxPageLen = 500;
inline constexpr std::size_t kMaxPositions = 64;

// A live, paged list of threads: the ViewSpec it was opened with and the source that answers for it.
// Both are fixed at creation, so the object needs no lock; the source keeps its own snapshot lock.
class MailView {
 public:
  MailView(ViewSpec spec, std::unique_ptr<ViewSource> source) : spec_(std::move(spec)), source_(std::move(source)) {}

  [[nodiscard]] std::uint32_t count() const { return source_->count(); }
  // InvalidArgument "page length {} is outside 1 to 500" for a length of 0 or above 500.
  [[nodiscard]] Result<ViewPage> page(std::uint32_t start, std::uint32_t len) const;
  // InvalidArgument "{} positions asked; at most 64" for more than 64 times.
  [[nodiscard]] Result<Positions> positions(const std::vector<std::int64_t>& times) const;
  [[nodiscard]] Result<ThreadIds> thread_ids() const { return source_->thread_ids(); }
  // None stops change reports; the observer is called on the store's view thread.
  void set_observer(std::shared_ptr<ViewObserver> observer) { source_->set_observer(std::move(observer)); }
  [[nodiscard]] const ViewSpec& spec() const { return spec_; }

 private:
  const ViewSpec spec_;
  const std::unique_ptr<ViewSource> source_;
};

}  // namespace velmorant
