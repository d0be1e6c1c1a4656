#include "velmorant/shell/compose/signature_editor.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {

SignatureEditorController::SignatureEditorController(bindings::ComposeDoc document, const QString& saveKey,
                                                     QWidget* parent)
    : QWidget(parent), document_(std::move(document)), editor_(new ComposeTextView) {
  setAccessibleName(QStringLiteral("Signature editor"));
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(16, 16, 16, 12);
  stack->setSpacing(10);

  auto* title = new QLabel(QStringLiteral("Signature"));
  title->setFont(Theme::font(13, QFont::DemiBold));
  stack->addWidget(title);
  auto* explanation = new QLabel(QString::fromUtf8(note));
  explanation->setWordWrap(true);
  explanation->setFont(Theme::font(12));
  QPalette tertiary = explanation->palette();
  tertiary.setColor(QPalette::WindowText, Theme::textTertiary().resolve());
  explanation->setPalette(tertiary);
  stack->addWidget(explanation);

  configureComposeEditor(*editor_);
  editor_->load(document_);
  editor_->setAccessibleName(QStringLiteral("Signature"));
  editor_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  const QPointer<SignatureEditorController> self(this);
  editor_->onPasteFiles = [self](const QList<QUrl>&) {
    if (self && self->onUnsupportedPaste) self->onUnsupportedPaste();
  };
  stack->addWidget(editor_, 1);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  save_ = new QPushButton(QStringLiteral("Save  ") + saveKey);
  save_->setObjectName(QStringLiteral("save"));
  QPalette accent = save_->palette();
  accent.setColor(QPalette::Button, Theme::accentColour().resolve());
  accent.setColor(QPalette::ButtonText, Theme::accentOn().resolve());
  save_->setPalette(accent);
  cancel_ = new QPushButton(QStringLiteral("Cancel  Esc"));
  cancel_->setObjectName(QStringLiteral("cancel"));
  cancel_->setFlat(true);
  connect(save_, &QPushButton::clicked, this, [this] {
    if (onSave) onSave();
  });
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (onCancel) onCancel();
  });
  buttons->addWidget(save_);
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  stack->addLayout(buttons);
}

}  // namespace velmorant::shell
