// Live thread lists: opening one for a spec, and the limits the application's calls are held to.
#include <fmt/format.h>

#include <utility>
#include <variant>

#include "velmorant/ffi/core.hpp"
#include "velmorant/store/views/synthetic_view.hpp"

namespace velmorant {

Result<ViewPage> MailView::page(std::uint32_t start, std::uint32_t len) const {
  if (len < 1 || len > kMaxPageLen) {
    return std::unexpected(CoreError::invalid_argument(fmt::format("page length {} is outside 1 to {}", len, kMaxPageLen)));
  }
  return source_->page(start, len);
}

Result<Positions> MailView::positions(const std::vector<std::int64_t>& times) const {
  if (times.size() > kMaxPositions) {
    return std::unexpected(
        CoreError::invalid_argument(fmt::format("{} positions asked; at most {}", times.size(), kMaxPositions)));
  }
  return source_->positions(times);
}

Result<std::shared_ptr<MailView>> Core::open_view(const ViewSpec& spec) {
  // Generated rows need no store: a list can be shown before any account exists.
  if (std::holds_alternative<view_spec::Synthetic>(spec)) {
    auto source = views::open_synthetic(spec);
    if (!source) return std::unexpected(std::move(source.error()));
    return std::make_shared<MailView>(spec, std::move(*source));
  }
  auto opened = store();
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto view = views::open_mail_view(**opened, spec);
  if (!view) return std::unexpected(std::move(view.error()));
  return std::make_shared<MailView>(std::move(view->spec), std::move(view->source));
}

}  // namespace velmorant
