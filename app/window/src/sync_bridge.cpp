#include "velmorant/window/sync_bridge.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include "velmorant/window/main_window_controller.hpp"

namespace velmorant::window {

SyncBridge::SyncBridge(MainWindowController* window) : window_(window) {}

void SyncBridge::onMain(std::function<void(MainWindowController&)> handle) {
  std::weak_ptr<SyncBridge> weak = weak_from_this();
  // One queued call per report: the main thread's queue keeps their order.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [weak, handle = std::move(handle)] {
        auto bridge = weak.lock();
        if (!bridge) return;
        MainWindowController* window = bridge->window_.data();
        if (!window) return;
        handle(*window);
      },
      Qt::QueuedConnection);
}

void SyncBridge::statusChanged(bindings::SyncStatus status) {
  onMain([status = std::move(status)](MainWindowController& window) { window.syncStatusChanged(status); });
}

void SyncBridge::accountChanged(std::int64_t account) {
  onMain([account](MainWindowController& window) { window.accountChanged(account); });
}

void SyncBridge::labelsChanged(std::int64_t account) {
  onMain([account](MainWindowController& window) { window.labelsChanged(account); });
}

void SyncBridge::bodyReady(std::int64_t message) {
  onMain([message](MainWindowController& window) { window.messageBodyChanged(message); });
}

void SyncBridge::bodyFailed(std::int64_t message) {
  onMain([message](MainWindowController& window) { window.messageBodyChanged(message); });
}

void SyncBridge::attachmentChanged(std::int64_t attachment, bindings::AttachmentState state) {
  onMain([attachment, state = std::move(state)](MainWindowController& window) {
    window.attachmentStateChanged(attachment, state);
  });
}

}  // namespace velmorant::window
