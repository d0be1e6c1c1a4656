#include "velmorant/shell/settings/settings_failure.hpp"

#include <QLayout>
#include <QMessageBox>
#include <QWidget>

#include "velmorant/shell/text/failure_reason.hpp"
#include "velmorant/shell/settings/settings_window.hpp"

namespace velmorant::shell {

std::string changeFailureText(const bindings::Failure<bindings::CoreError>& failure) {
  return "Couldn't save the change: " + failureReason(failure);
}

void showSettingsAlert(QWidget& pane, const QString& message) {
  QWidget* window = pane.window();
  if (!window || window == &pane || !window->isVisible()) return;
  auto* alert = new QMessageBox(QMessageBox::Warning, QString(), message, QMessageBox::Ok, window);
  alert->setWindowModality(Qt::WindowModal);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setObjectName(QStringLiteral("settingsAlert"));
  alert->open();
}

void fitWindow(QWidget& view, QWidget& window) {
  if (auto* settings = qobject_cast<SettingsWindow*>(&window)) {
    settings->fitToPane();
    return;
  }
  if (QLayout* layout = view.layout()) layout->activate();
  const QSize wanted = view.sizeHint().expandedTo(view.minimumSizeHint());
  // The window grows or shrinks by what the view lacks or has too much; the frame's top-left
  // stays where it is.
  const QSize size = &view == &window ? wanted : window.size() + (wanted - view.size());
  if (size == window.size()) return;
  const QPoint topLeft = window.pos();
  window.setFixedSize(size);
  if (window.isWindow()) window.move(topLeft);
}

}  // namespace velmorant::shell
