#include "velmorant/store/views/view_source.hpp"

namespace velmorant::views {

OpenedSearchView open_search_view(Store& store, std::int64_t account, const std::vector<std::int64_t>& ids,
                                  std::uint32_t related_start) {
  auto view = register_search_view(store, account, ids, related_start);
  auto source = std::make_unique<SearchViewSource>(view);
  return OpenedSearchView{view_spec::Search{account}, std::move(source), std::move(view)};
}

}  // namespace velmorant::views
