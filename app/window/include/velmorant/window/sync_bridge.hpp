// Between the core's reports and the window: the core calls these observers on its own threads;
// each report is copied and posted to the main thread, in the order received, where the window
// handles it if it still exists. Nothing here keeps the window alive.
#pragma once

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>

#include <velmorant/bindings/interface.hpp>

namespace velmorant::window {

class MainWindowController;

class SyncBridge final : public bindings::SyncObserver,
                         public bindings::BodyObserver,
                         public std::enable_shared_from_this<SyncBridge> {
 public:
  explicit SyncBridge(MainWindowController* window);

  void statusChanged(bindings::SyncStatus status) override;
  void accountChanged(std::int64_t account) override;
  void labelsChanged(std::int64_t account) override;
  void bodyReady(std::int64_t message) override;
  void bodyFailed(std::int64_t message) override;
  void attachmentChanged(std::int64_t attachment, bindings::AttachmentState state) override;

 private:
  // Queues `handle` on the main thread; it runs only while the bridge and its window exist.
  void onMain(std::function<void(MainWindowController&)> handle);

  QPointer<MainWindowController> window_;
};

}  // namespace velmorant::window
