// The sheet in which the user writes an account's signature: the composer's editor with its own
// undo history, a Save button showing the send key, and Cancel. Files and pictures are refused.
#pragma once

#include <QWidget>

#include <functional>

#include <velmorant/bindings/interface.hpp>

#include "velmorant/shell/compose/compose_text_view.hpp"

class QPushButton;

namespace velmorant::shell {

class SignatureEditorController final : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* note =
      "Goes after your text and above any quoted mail. Drafts you started earlier keep the one they have.";

  SignatureEditorController(bindings::ComposeDoc document, const QString& saveKey, QWidget* parent = nullptr);

  std::function<void()> onSave;
  std::function<void()> onCancel;
  std::function<void()> onUnsupportedPaste;
  bool warnedUnsaved = false;

  [[nodiscard]] ComposeTextView* editor() const { return editor_; }
  [[nodiscard]] const bindings::ComposeDoc& document() const { return document_; }
  [[nodiscard]] QPushButton* saveButton() const { return save_; }
  [[nodiscard]] QPushButton* cancelButton() const { return cancel_; }

 private:
  bindings::ComposeDoc document_;
  ComposeTextView* editor_;
  QPushButton* save_;
  QPushButton* cancel_;
};

}  // namespace velmorant::shell
