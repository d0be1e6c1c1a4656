#include "velmorant/shell/compose/format_bar.hpp"

#include <QHBoxLayout>
#include <QToolButton>

#include "compose/floating_frame.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {

FormatBar::FormatBar(QWidget* parent) : QFrame(parent) {
  using bindings::CommandId;
  struct Button {
    const char* title;
    Action action;
    const char* name;
  };
  const Button buttons[] = {
      {"B", Action::run(CommandId::bold), "Bold"},
      {"I", Action::run(CommandId::italic), "Italic"},
      {"U", Action::run(CommandId::underline), "Underline"},
      {"\u2022 List", Action::run(CommandId::bulletList), "Bulleted list"},
      {"1. List", Action::run(CommandId::numberedList), "Numbered list"},
      {"\u275D", Action::run(CommandId::quoteBlock), "Quote"},
      {"\u21C4", Action::flipDirection(), "Paragraph direction"},
      {"Font \u00B7 Size \u00B7 Colour", Action::togglePanel(), "Font, size and colour"},
      {"Link", Action::run(CommandId::addLink), "Add link"},
  };
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 4, 10, 4);
  row->setSpacing(8);
  for (const Button& spec : buttons) {
    const int tag = static_cast<int>(actions_.size());
    auto* button = new QToolButton;
    button->setText(QString::fromUtf8(spec.title));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);  // the selection stays in the editor
    button->setFont(Theme::font(12.5, tag == 0 ? QFont::Bold : QFont::Normal));
    button->setAccessibleName(QString::fromUtf8(spec.name));
    connect(button, &QToolButton::clicked, this, [this, tag] { tapped(tag); });
    row->addWidget(button);
    actions_.push_back(spec.action);
    buttons_.push_back(button);
  }
  setAccessibleName(QStringLiteral("Format"));
}

void FormatBar::tapped(int tag) {
  if (tag < 0 || tag >= static_cast<int>(actions_.size()) || !onAction) return;
  onAction(actions_[static_cast<std::size_t>(tag)]);
}

void FormatBar::paintEvent(QPaintEvent*) { paintFloatingFrame(*this, 8); }

}  // namespace velmorant::shell
