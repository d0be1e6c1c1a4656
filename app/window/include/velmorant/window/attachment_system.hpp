// The window's side of attachments: what `AttachmentActions` shows through (the preview window,
// the desktop's default application, the save dialogs, the toast and the attachment chips), and
// the keys of the preview window that act on the file it shows. Made by the window on first use
// and kept for its life. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <velmorant/models/attachment_actions.hpp>

class QKeyEvent;

namespace velmorant::window {

class AttachmentPreview;
class MainWindowController;

class AttachmentSystem final : public models::AttachmentPresenter {
 public:
  explicit AttachmentSystem(MainWindowController* window);
  ~AttachmentSystem() override;
  AttachmentSystem(const AttachmentSystem&) = delete;
  AttachmentSystem& operator=(const AttachmentSystem&) = delete;

  // --- models::AttachmentPresenter ---------------------------------------------------------------
  [[nodiscard]] bool isPreviewing() const override;
  void preview(const QList<QUrl>& files, int index) override;
  void open(const QUrl& file) override;
  void chooseDestination(const QStringList& names,
                         std::function<void(std::optional<models::AttachmentDestination>)> done) override;
  void show(const QString& message) override;
  // Through the file manager's own service (org.freedesktop.FileManager1), which selects the file;
  // without one, the folder is opened, which the desktop hands to its file manager.
  void reveal(const QUrl& file) override;
  void attachmentStateChanged(models::AttachmentId id, models::AttachmentChipModel::State state) override;

  // Closes the preview window when it is shown.
  void closePreview();
  // The preview window; none before the first preview.
  [[nodiscard]] AttachmentPreview* previewWindow() const { return preview_; }
  // The save dialog while it is shown (for tests).
  [[nodiscard]] QWidget* saveDialog() const { return dialog_; }

  // The Open and Save keys inside the preview act on the file it shows; true when a key was used.
  bool previewKey(QKeyEvent* event, const QUrl& file);

 private:
  QPointer<MainWindowController> window_;
  QPointer<AttachmentPreview> preview_;
  QPointer<QWidget> returnFocus_;  // had the keyboard when the preview opened
  QPointer<QWidget> dialog_;
};

}  // namespace velmorant::window
