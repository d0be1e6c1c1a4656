#include <algorithm>
#include <limits>

#include "velmorant/models/app_number.hpp"
#include "velmorant/models/attachment_actions.hpp"

namespace velmorant::models {

QString AttachmentChipModel::sizeText() const {
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return QString::fromStdString(AppNumber::byteCountText(std::min(size, kLargest)));
}

QString AttachmentChipModel::note() const {
  switch (state.kind) {
    case State::Kind::local: return sizeText();
    case State::Kind::remote: return sizeText() + QStringLiteral(" · Not downloaded");
    case State::Kind::downloading: return sizeText() + QStringLiteral(" · Downloading…");
    case State::Kind::failed: break;
  }
  switch (state.reason) {
    case bindings::AttachmentFailure::offline: return QStringLiteral("You're offline · Retry");
    case bindings::AttachmentFailure::gone: return QStringLiteral("No longer on the server");
    case bindings::AttachmentFailure::other: break;
  }
  return QStringLiteral("Couldn't download · Retry");
}

}  // namespace velmorant::models
