// The "vlPageHeight" object of the page's channel: takes the heights the page-height script posts
// and the offsets the page reaches on its own, and hands numeric ones to its mail view; and that the
// page has drawn.
#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>

namespace velmorant::render {

class MailWebView;

class PageHeightHandler : public QObject {
  Q_OBJECT

 public:
  explicit PageHeightHandler(MailWebView& owner);

  Q_INVOKABLE void postMessage(const QVariant& value, const QString& href);
  Q_INVOKABLE void postScroll(const QVariant& value, const QVariant& asked, const QString& href);
  Q_INVOKABLE void postPainted(const QString& href);

 private:
  MailWebView& owner_;
};

}  // namespace velmorant::render
