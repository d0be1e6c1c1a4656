#include "velmorant/render/cid_resolver.hpp"

#include <utility>

namespace velmorant::render {

CoreInlineImages::CoreInlineImages(bindings::Core core, std::int64_t message)
    : core_(std::move(core)), message_(message) {}

std::optional<bindings::InlineImage> CoreInlineImages::image(const QString& cid) {
  try {
    auto found = core_.inlineImage(message_, cid.toStdString());
    if (!found) return std::nullopt;
    return std::move(*found);
  } catch (...) {
    // The core's failures, thrown or returned, all mean "not here yet": the page retries later.
    return std::nullopt;
  }
}

}  // namespace velmorant::render
