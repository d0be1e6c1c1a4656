// An alert whose texts are shown as written: account names, subjects and provider messages are not
// ours to be read as markup.
#pragma once

#include <QLabel>
#include <QMessageBox>

namespace velmorant::window {

// Called once the message and informative texts are set: the message box has no setting for its
// informative text's format, so its label is found and set like the message's.
inline void showAsPlainText(QMessageBox& alert) {
  alert.setTextFormat(Qt::PlainText);
  for (auto* label : alert.findChildren<QLabel*>())
    if (label->text() == alert.informativeText()) label->setTextFormat(Qt::PlainText);
}

}  // namespace velmorant::window
