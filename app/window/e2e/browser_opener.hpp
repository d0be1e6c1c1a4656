// The test's browser for QDesktopServices: https addresses the program opens are visited by the
// sign-in tests' browser (the authorize address, then the redirect to the loopback listener).
#pragma once

#include <QObject>
#include <QUrl>

#include <string>
#include <vector>

#include "support/fakes.hpp"

namespace velmorant::window {

class BrowserOpener : public QObject {
  Q_OBJECT

 public:
  explicit BrowserOpener(std::string caFile) : browser_(std::move(caFile)) {}
  [[nodiscard]] std::vector<signin::fakes::TestBrowser::Visit> visits() const { return browser_.visits(); }
  void settle() { browser_.settle(); }

 public slots:
  void open(const QUrl& url) { browser_.open(url.toString(QUrl::FullyEncoded).toStdString()); }

 private:
  signin::fakes::TestBrowser browser_;
};

}  // namespace velmorant::window
