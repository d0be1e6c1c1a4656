#include "velmorant/shell/compose/find_field.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTextEdit>

namespace velmorant::shell {

FindField::FindField(QTextEdit* editor) : QFrame(editor), editor_(editor), field_(new QLineEdit(this)) {
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  setAccessibleName(QStringLiteral("Find"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(field_);
  field_->setPlaceholderText(QStringLiteral("Find"));
  field_->setAccessibleName(QStringLiteral("Find in message"));
  field_->setClearButtonEnabled(true);
  field_->setMinimumWidth(200);
  field_->installEventFilter(this);
  hide();
}

void FindField::open() {
  show();
  raise();
  field_->selectAll();
  field_->setFocus(Qt::ShortcutFocusReason);
}

void FindField::close() {
  hide();
  editor_->setFocus(Qt::OtherFocusReason);
}

bool FindField::findNext(bool backwards) {
  const QString text = field_->text();
  if (text.isEmpty()) return false;
  const QTextDocument::FindFlags flags = backwards ? QTextDocument::FindBackward : QTextDocument::FindFlags();
  if (editor_->find(text, flags)) return true;
  // Wrap around once from the other end.
  QTextCursor cursor = editor_->textCursor();
  cursor.movePosition(backwards ? QTextCursor::End : QTextCursor::Start);
  const QTextCursor before = editor_->textCursor();
  editor_->setTextCursor(cursor);
  if (editor_->find(text, flags)) return true;
  editor_->setTextCursor(before);
  QApplication::beep();
  return false;
}

bool FindField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
      close();
      return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      findNext((key->modifiers() & Qt::ShiftModifier) != 0);
      return true;
    }
  }
  return QFrame::eventFilter(watched, event);
}

}  // namespace velmorant::shell
