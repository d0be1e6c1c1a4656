// The compose editor's find field (Ctrl+F): a small field over the editor's top corner. Enter
// selects the next match, Shift+Enter the previous one (both wrap), Esc closes it and gives the
// keyboard back to the editor. No match: the system beep.
#pragma once

#include <QFrame>

class QLineEdit;
class QTextEdit;

namespace velmorant::shell {

class FindField final : public QFrame {
  Q_OBJECT

 public:
  explicit FindField(QTextEdit* editor);
  // Shows the field with its text selected and gives it the keyboard.
  void open();
  void close();
  // Selects the next (or previous) match of the field's text; false when there is none.
  bool findNext(bool backwards);
  [[nodiscard]] QLineEdit* field() const { return field_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QTextEdit* editor_;
  QLineEdit* field_;
};

}  // namespace velmorant::shell
