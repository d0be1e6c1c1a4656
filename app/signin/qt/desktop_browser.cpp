#include "velmorant/signin/desktop_browser.hpp"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QMetaObject>
#include <QThread>
#include <QUrl>

namespace velmorant::signin {

bool openInDesktopBrowser(const std::string& url) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return false;
  const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
  if (!address.isValid()) return false;
  bool opened = false;
  if (QThread::currentThread() == app->thread()) {
    opened = QDesktopServices::openUrl(address);
  } else {
    QMetaObject::invokeMethod(
        app, [&] { opened = QDesktopServices::openUrl(address); }, Qt::BlockingQueuedConnection);
  }
  return opened;
}

}  // namespace velmorant::signin
