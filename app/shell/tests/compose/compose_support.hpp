// Small builders and an editor fixture for the composer's tests.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextFragment>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <velmorant/bindings/interface.hpp>

#include "support/qt_app.hpp"
#include "velmorant/shell/compose/compose_text_view.hpp"

namespace velmorant::shell::testing {

inline bindings::TextRun run(std::string text) {
  bindings::TextRun r;
  r.text = std::move(text);
  return r;
}

inline bindings::DocBlock textBlock(bindings::BlockKind kind, std::vector<bindings::TextRun> runs,
                                    std::optional<bindings::TextDirection> dir = std::nullopt) {
  return bindings::DocBlock{bindings::DocBlock::Text{bindings::TextBlock{std::move(kind), dir, std::move(runs)}}};
}

inline bindings::BlockKind paragraphKind() { return bindings::BlockKind{bindings::BlockKind::Paragraph{}}; }
inline bindings::BlockKind quoteKind() { return bindings::BlockKind{bindings::BlockKind::Quote{}}; }
inline bindings::BlockKind bulletKind(std::uint8_t level) {
  return bindings::BlockKind{bindings::BlockKind::Bullet{level}};
}
inline bindings::BlockKind numberKind(std::uint8_t level) {
  return bindings::BlockKind{bindings::BlockKind::Number{level}};
}

inline bindings::ComposeDoc plainDoc(const std::vector<std::string>& paragraphs) {
  bindings::ComposeDoc doc;
  for (const std::string& text : paragraphs) doc.blocks.push_back(textBlock(paragraphKind(), {run(text)}));
  return doc;
}

// Each paragraph's block value and text, e.g. "n0|1.\tone".
inline std::vector<std::string> paragraphs(const ComposeTextView& editor) {
  std::vector<std::string> out;
  for (QTextBlock block = editor.document()->begin(); block.isValid(); block = block.next()) {
    out.push_back((ComposeTextView::blockValue(block) + u'|' + block.text()).toStdString());
  }
  return out;
}

class EditorTest : public ::testing::Test {
 protected:
  EditorTest() {
    platform::testing::app();
    editor_ = std::make_unique<ComposeTextView>();
    configureComposeEditor(*editor_);
    editor_->setSpellDictionary(nullptr);
    editor_->resize(500, 300);
  }

  ComposeTextView& editor() { return *editor_; }
  void select(int from, int to) {
    QTextCursor cursor = editor().textCursor();
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    editor().setTextCursor(cursor);
  }
  void moveTo(int position) { select(position, position); }
  void moveToEnd() {
    QTextCursor cursor = editor().textCursor();
    cursor.movePosition(QTextCursor::End);
    editor().setTextCursor(cursor);
  }
  void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(editor_.get(), k, modifiers); }
  // Letters outside ASCII arrive as key events carrying only their text, like an input method's.
  void type(const QString& text) {
    for (const QChar c : text) {
      if (c.unicode() < 0x80) {
        QTest::keyClick(editor_.get(), c.toLatin1());
        continue;
      }
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QApplication::sendEvent(editor_.get(), &press);
      QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
      QApplication::sendEvent(editor_.get(), &release);
    }
  }
  QTextCharFormat formatAt(int position) {
    QTextCursor cursor(editor().document());
    cursor.setPosition(position + 1);
    return cursor.charFormat();
  }

 private:
  std::unique_ptr<ComposeTextView> editor_;
};

}  // namespace velmorant::shell::testing
