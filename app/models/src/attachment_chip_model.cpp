#include "velmorant/models/attachment_actions.hpp"

namespace velmorant::models {

AttachmentChipModel::State AttachmentChipModel::State::from(const bindings::AttachmentState& state) {
  if (std::holds_alternative<bindings::AttachmentState::Downloading>(state.value)) return downloading();
  if (const auto* failed = std::get_if<bindings::AttachmentState::Failed>(&state.value)) {
    return State::failed(failed->reason);
  }
  if (std::holds_alternative<bindings::AttachmentState::Local>(state.value)) return local();
  return remote();
}

AttachmentChipModel::AttachmentChipModel(const bindings::AttachmentInfo& info, std::optional<State> override)
    : id(info.id),
      name(info.name.empty() ? QStringLiteral("Attachment") : QString::fromStdString(info.name)),
      size(info.size),
      mime(QString::fromStdString(info.mime)),
      state(override.value_or(State::from(info.state))) {}

}  // namespace velmorant::models
