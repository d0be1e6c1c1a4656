#include "page_height_handler.hpp"

#include <QMetaType>

#include "velmorant/render/mail_web_view.hpp"

namespace velmorant::render {

PageHeightHandler::PageHeightHandler(MailWebView& owner) : QObject(&owner), owner_(owner) {}

void PageHeightHandler::postMessage(const QVariant& value, const QString& href) {
  // Only numbers: a string that reads as one is not taken.
  switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      owner_.pageHeightReported(value.toDouble(), href);
      break;
    default:
      break;
  }
}

}  // namespace velmorant::render
