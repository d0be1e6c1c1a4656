/*
 * Serves pages of generated rows without a store: a row is made from the seed, the row count and
 * its position when a page asks for it. The content has no later versions, so the generation stays
 * 0 and observers are not kept.
 */
#include "velmorant/store/views/synthetic_view.hpp"

#include <algorithm>
#include <limits>

#include "velmorant/store/demo/demo_content.hpp"

namespace velmorant {

Result<ViewPage> SyntheticView::page(std::uint32_t start, std::uint32_t len) const {
  ViewPage page;
  page.start = start;
  page.total = rows_;
  page.generation = 0;
  const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - start;
  // Limiting len to room stops the sum from wrapping: start 4294967290 with len 10 has room 5 and
  // ends at 4294967295 before the cut to rows_.
  const std::uint32_t end = std::min(rows_, start + std::min(len, room));
  // A start past the last row is not an error; the page is empty but still carries the total.
  if (start >= end) return page;
  page.rows.reserve(end - start);
  for (std::uint32_t p = start; p < end; ++p) page.rows.push_back(demo::synthetic_row({seed_, rows_}, p));
  return page;
}

void SyntheticView::set_observer(std::shared_ptr<ViewObserver> observer) { observer.reset(); }

Result<ThreadIds> SyntheticView::thread_ids() const {
  return std::unexpected(CoreError::invalid_argument("this view does not list its threads"));
}

Result<Positions> SyntheticView::positions(const std::vector<std::int64_t>& /*times*/) const {
  return std::unexpected(CoreError::invalid_argument("this view is not in time order"));
}

namespace views {

Result<std::unique_ptr<ViewSource>> open_synthetic(const ViewSpec& spec) {
  const auto* synthetic = std::get_if<view_spec::Synthetic>(&spec);
  if (!synthetic) return std::unexpected(CoreError::not_configured("store (no data directory)"));
  return std::unique_ptr<ViewSource>(std::make_unique<SyntheticView>(synthetic->seed, synthetic->rows));
}

}  // namespace views
}  // namespace velmorant
