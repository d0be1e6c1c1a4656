// The window's attachment commands: preview, open and save the attachments of the message shown,
// from keys, menus, the palette, the attachment chips and the preview window's own keys, through
// the window's `AttachmentActions`.
#include <algorithm>

#include <velmorant/models/attachment_actions.hpp>
#include <velmorant/platform/signposts.hpp>
#include <velmorant/shell/reader/thread_view_controller.hpp>

#include "velmorant/window/attachment_preview.hpp"
#include "velmorant/window/attachment_system.hpp"
#include "velmorant/window/main_window_controller.hpp"

namespace velmorant::window {

using bindings::CommandId;

models::AttachmentActions* MainWindowController::attachmentActionsIfReady() {
  if (attachmentActions_) return attachmentActions_.get();
  if (!core_) return nullptr;
  attachmentSystem_ = std::make_shared<AttachmentSystem>(this);
  attachmentActions_ = std::make_unique<models::AttachmentActions>(std::make_shared<models::CoreAttachments>(*core_),
                                                                   attachmentSystem_);
  // A download that finishes after the user moved on does not pop its message up.
  QPointer<MainWindowController> weak(this);
  attachmentActions_->isShown = [weak](models::MessageId message) {
    if (!weak || !weak->isThreadOpen_ || !weak->threadPane_) return false;
    const auto& detail = weak->threadPane_->detail();
    const auto index = weak->threadPane_->currentIndex();
    if (!detail || index < 0 || index >= static_cast<long long>(detail->messages.size())) return false;
    return detail->messages[static_cast<std::size_t>(index)].id == message;
  };
  return attachmentActions_.get();
}

void MainWindowController::runAttachmentCommand(CommandId command, std::optional<std::int64_t> attachment) {
  const auto* detail = threadPane_ && threadPane_->detail() ? &*threadPane_->detail() : nullptr;
  const auto index = threadPane_ ? threadPane_->currentIndex() : -1;
  if (!isThreadOpen_ || !detail || index < 0 || index >= static_cast<long long>(detail->messages.size())) {
    showToast(QStringLiteral("Open a message to use its attachments"), false);
    return;
  }
  const auto items = threadPane_->currentAttachments();
  if (items.empty()) {
    showToast(QStringLiteral("This message has no attachments"), false);
    return;
  }
  const std::int64_t message = detail->messages[static_cast<std::size_t>(index)].id;
  std::optional<bindings::AttachmentInfo> chosen;
  if (attachment) {
    const auto it = std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.id == *attachment; });
    if (it != items.end()) chosen = *it;
  }
  auto* actions = attachmentActionsIfReady();
  if (!actions) return;
  switch (command) {
    case CommandId::saveAttachments:
      return actions->save(chosen ? std::vector<bindings::AttachmentInfo>{*chosen} : items);
    case CommandId::openAttachment: return actions->open(chosen, items, message);
    case CommandId::quickLookAttachment: {
      // The key toggles the preview; a chip's own Preview always shows its attachment.
      if (!attachment && attachmentSystem_ && attachmentSystem_->isPreviewing()) {
        attachmentSystem_->closePreview();
        return;
      }
      auto& signposts = platform::Signposts::interaction();
      const auto interval = signposts.beginInterval(platform::Signposts::Name::AttachmentPreview);
      actions->preview(items, message, attachment.value_or(0), !attachment);
      signposts.endInterval(interval);
      return;
    }
    default: return;
  }
}

}  // namespace velmorant::window
