#include "page_height_handler.hpp"

#include <QMetaType>

#include "velmorant/render/mail_web_view.hpp"

namespace velmorant::render {

PageHeightHandler::PageHeightHandler(MailWebView& owner) : QObject(&owner), owner_(owner) {}

namespace {

// Only numbers: a string that reads as one is not taken.
bool isNumber(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return true;
    default:
      return false;
  }
}

}  // namespace

void PageHeightHandler::postMessage(const QVariant& value, const QString& href) {
  if (isNumber(value)) owner_.pageHeightReported(value.toDouble(), href);
}

void PageHeightHandler::postScroll(const QVariant& value, const QVariant& asked, const QString& href) {
  if (isNumber(value) && isNumber(asked)) owner_.pageScrollReported(value.toDouble(), asked.toLongLong(), href);
}

void PageHeightHandler::postPainted(const QString& href) { owner_.pagePainted(href); }

}  // namespace velmorant::render
