#include "velmorant/shell/compose/format_panel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>

#include <velmorant/models/compose_markup.hpp>

#include "compose/floating_frame.hpp"
#include "velmorant/shell/commands/command_registry.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {

namespace {

using bindings::CommandId;
using bindings::TextColor;

struct Item {
  const char* title;
  CommandId id;
  std::optional<TextColor> tint;  // colour buttons other than "Default"
};

}  // namespace

FormatPanel::FormatPanel(const CommandRegistry* registry, std::function<void(CommandId)> onPick, QWidget* parent)
    : QFrame(parent), onPick_(std::move(onPick)) {
  struct Column {
    const char* title;
    std::vector<Item> items;
  };
  const Column columns[] = {
      {"Font",
       {{"Default", CommandId::fontDefault, {}},
        {"Sans", CommandId::fontSans, {}},
        {"Serif", CommandId::fontSerif, {}},
        {"Mono", CommandId::fontMono, {}}}},
      {"Size", {{"Larger", CommandId::sizeUp, {}}, {"Smaller", CommandId::sizeDown, {}}}},
      {"Colour",
       {{"Default", CommandId::colorDefault, {}},
        {"Red", CommandId::colorRed, TextColor::red},
        {"Orange", CommandId::colorOrange, TextColor::orange},
        {"Green", CommandId::colorGreen, TextColor::green},
        {"Teal", CommandId::colorTeal, TextColor::teal},
        {"Blue", CommandId::colorBlue, TextColor::blue},
        {"Purple", CommandId::colorPurple, TextColor::purple}}},
  };
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(18);
  for (const Column& column : columns) {
    auto* stack = new QVBoxLayout;
    stack->setSpacing(4);
    stack->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    auto* title = new QLabel(QString::fromUtf8(column.title));
    title->setFont(Theme::font(11, QFont::DemiBold));
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, Theme::textTertiary().resolve());
    title->setPalette(palette);
    stack->addWidget(title);
    for (const Item& item : column.items) {
      const int tag = static_cast<int>(ids_.size());
      QString text = QString::fromUtf8(item.title);
      if (registry != nullptr) {
        const std::vector<std::string> keys = registry->keys(item.id);
        if (!keys.empty()) text += QStringLiteral("   ") + QString::fromStdString(keys.front());
      }
      auto* button = new QToolButton;
      button->setText(text);
      button->setAutoRaise(true);
      button->setFocusPolicy(Qt::NoFocus);
      button->setToolButtonStyle(Qt::ToolButtonTextOnly);
      button->setStyleSheet(QStringLiteral("QToolButton { text-align: left; }"));
      if (item.tint) {
        const auto rgb = models::ComposeMarkup::color(item.tint);
        const QColor tint = rgb ? QColor::fromRgbF(static_cast<float>(rgb->red), static_cast<float>(rgb->green),
                                                   static_cast<float>(rgb->blue), 1.0F)
                                : Theme::textPrimary().resolve();
        QPalette tinted = button->palette();
        tinted.setColor(QPalette::ButtonText, tint);
        button->setPalette(tinted);
        button->setProperty("tint", tint);
      }
      connect(button, &QToolButton::clicked, this, [this, tag] { tapped(tag); });
      stack->addWidget(button, 0, Qt::AlignLeft);
      ids_.push_back(item.id);
      buttons_.push_back(button);
    }
    row->addLayout(stack);
  }
  setAccessibleName(QStringLiteral("Font, size and colour"));
}

void FormatPanel::tapped(int tag) {
  if (tag < 0 || tag >= static_cast<int>(ids_.size()) || !onPick_) return;
  onPick_(ids_[static_cast<std::size_t>(tag)]);
}

void FormatPanel::paintEvent(QPaintEvent*) { paintFloatingFrame(*this, 10); }

}  // namespace velmorant::shell
