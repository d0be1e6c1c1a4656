#include "velmorant/shell/sidebar/account_header_view.hpp"

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <cmath>

#include "widgets/accessible_view.hpp"
#include "velmorant/shell/widgets/themed_label.hpp"
#include "velmorant/render/main_thread.hpp"
#include "velmorant/shell/list/symbol_images.hpp"
#include "velmorant/shell/commands/main_menu.hpp"
#include "velmorant/shell/sidebar/resolved_colour.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::sidebar {
namespace {

constexpr const char* kEntryIdProperty = "velmorantAccountId";

// A circle filling a square image of `side` points.
QPixmap disc(int side, const QColor& colour, qreal ratio) {
  QPixmap image(QSize(side, side) * ratio);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawEllipse(QRectF(0, 0, side, side));
  return image;
}

QFont menuFont() { return QApplication::font("QMenu"); }

QFont smallMenuFont() {
  QFont small = menuFont();
  small.setPointSizeF(std::max(6.0, small.pointSizeF() * 11.0 / 13.0));
  return small;
}

}  // namespace

// --- AccountHeaderView -----------------------------------------------------------------------

AccountHeaderView::AccountHeaderView(QWidget* parent) : QWidget(parent) {
  registerAccessibleView("velmorant::shell::sidebar::AccountHeaderView");
  setAccessibleRole(*this, QAccessible::ButtonMenu);
  setProperty(kAccessiblePressProperty, true);
  setAccessibleDescription(QStringLiteral("Switch account"));
  setAttribute(Qt::WA_Hover);

  dot_ = new QLabel(this);
  dot_->setFixedSize(9, 9);
  name_ = new ThemedLabel({}, Theme::textPrimary(), this, true);
  name_->setFont(Theme::font(13, QFont::DemiBold));
  detail_ = new ThemedLabel({}, Theme::textTertiary(), this, true);
  detail_->setFont(Theme::font(11));
  attention_ = new QLabel(this);
  attention_->setFixedSize(7, 7);
  attention_->hide();
  chevron_ = new QLabel(this);
  chevron_->setFixedSize(10, 12);
  chevron_->setAlignment(Qt::AlignCenter);

  auto* text = new QVBoxLayout;
  text->setSpacing(0);
  text->setContentsMargins(0, 0, 0, 0);
  text->addWidget(name_);
  text->addWidget(detail_);
  auto* trailing = new QHBoxLayout;
  trailing->setSpacing(6);
  trailing->setContentsMargins(0, 0, 0, 0);
  trailing->addWidget(attention_);
  trailing->addWidget(chevron_);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 5, 8, 5);
  row->setSpacing(8);
  row->addWidget(dot_, 0, Qt::AlignVCenter);
  row->addLayout(text, 1);
  row->addLayout(trailing);
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, this, [this] { drawSymbols(); });
  drawSymbols();
  setHidden(true);
}

void AccountHeaderView::drawSymbols() {
  if (current_) dot_->setPixmap(disc(9, Theme::accent(current_->colour).resolve(), devicePixelRatioF()));
  attention_->setPixmap(disc(7, Theme::flag().resolve(), devicePixelRatioF()));
  // The chevron says the header opens a menu (it was an empty box).
  chevron_->setPixmap(list::symbolImage(QStringLiteral("chevron.up.chevron.down"), 10, Theme::textTertiary(),
                                        list::SymbolWeight::regular, devicePixelRatioF()));
}

int AccountHeaderView::wantedWidth() const {
  const auto whole = [](const QLabel* label) {
    return static_cast<int>(std::ceil(QFontMetricsF(label->font()).horizontalAdvance(label->text())));
  };
  const auto* row = layout();
  const QMargins margins = row != nullptr ? row->contentsMargins() : QMargins();
  const int spacing = row != nullptr ? row->spacing() : 0;
  int trailing = chevron_->width();
  if (!attention_->isHidden()) trailing += attention_->width() + 6;
  return margins.left() + dot_->width() + spacing + std::max(whole(name_), whole(detail_)) + 1 + spacing + trailing +
         margins.right();
}

QLabel* AccountHeaderView::nameLabel() const { return name_; }

AccountHeaderView::~AccountHeaderView() = default;

void AccountHeaderView::show(const std::optional<Entry>& current, const std::vector<Entry>& entries) {
  render::requireMainThread("AccountHeaderView::show");
  if (current == current_ && entries == entries_) return;
  ++updates_;
  current_ = current;
  entries_ = entries;
  setHidden(!current_);
  if (!current_) return;
  dot_->setPixmap(disc(9, Theme::accent(current_->colour).resolve(), devicePixelRatioF()));
  name_->setText(QString::fromStdString(current_->name));
  detail_->setText(QString::fromStdString(current_->detail));
  const Entry* other = nullptr;
  for (const auto& entry : entries_) {
    if (entry.id != current_->id && entry.attention) {
      other = &entry;
      break;
    }
  }
  attention_->setVisible(other != nullptr);
  attention_->setToolTip(other ? QString::fromStdString(other->name + ": " + *other->attention) : QString());
  setAccessibleName(QStringLiteral("Account: ") + QString::fromStdString(current_->name) +
                    (other ? QStringLiteral(", another account needs attention") : QString()));
  accessibleChanged(*this);
}

QString AccountHeaderView::nameText() const { return name_->text(); }
QString AccountHeaderView::detailText() const { return detail_->text(); }
bool AccountHeaderView::attentionShown() const { return !attention_->isHidden(); }
QString AccountHeaderView::attentionTip() const { return attention_->toolTip(); }

QMenu* AccountHeaderView::makeMenu() {
  auto* menu = new QMenu(this);
  menu->setAccessibleName(QStringLiteral("Accounts"));
  for (const auto& entry : entries_) {
    AccountMenuRow::Content content;
    content.name = QString::fromStdString(entry.name);
    content.detail = QString::fromStdString(entry.attention ? *entry.attention + " · " + entry.detail : entry.detail);
    content.warning = entry.attention.has_value();
    content.colour = entry.colour;
    content.checked = current_ && current_->id == entry.id;
    content.badge = unreadCount ? std::max(0, unreadCount(entry.id)) : 0;
    const std::optional<QKeySequence> key = entry.key ? MainMenu::shortcut(*entry.key) : std::nullopt;
    if (key) content.key = key->toString(QKeySequence::NativeText);

    auto* action = new QWidgetAction(menu);
    action->setText(content.name);
    action->setProperty(kEntryIdProperty, QVariant::fromValue<qint64>(entry.id));
    action->setCheckable(true);
    action->setChecked(content.checked);
    if (key) action->setShortcut(*key);
    auto* row = new AccountMenuRow(content, menu);
    QString spoken = content.name + ", " + QString::fromStdString(entry.detail);
    if (entry.attention) spoken += ", " + QString::fromStdString(*entry.attention);
    row->setAccessibleName(spoken);
    row->onTrigger = [action, menu] {
      action->trigger();
      menu->close();
    };
    action->setDefaultWidget(row);
    connect(action, &QAction::triggered, this, [this, action] {
      bool ok = false;
      const qint64 id = action->property(kEntryIdProperty).toLongLong(&ok);
      if (ok) choose(id);
    });
    menu->addAction(action);
  }
  menu->addSeparator();
  QAction* add = menu->addAction(QString::fromStdString(addAccountTitle));
  connect(add, &QAction::triggered, this, [this] {
    if (onAddAccount) onAddAccount();
  });
  QAction* settings = menu->addAction(QString::fromStdString(settingsTitle));
  if (settingsKey) {
    if (const auto key = MainMenu::shortcut(*settingsKey)) settings->setShortcut(*key);
  }
  connect(settings, &QAction::triggered, this, [this] {
    if (onSettings) onSettings();
  });
  return menu;
}

void AccountHeaderView::choose(std::int64_t id) {
  if (onSelect) onSelect(id);
}

void AccountHeaderView::openMenu() {
  render::requireMainThread("AccountHeaderView::openMenu");
  QMenu* menu = makeMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // The menu's top-left corner 2 points above the header's top edge.
  menu->popup(mapToGlobal(QPoint(0, -2)));
}

void AccountHeaderView::performAccessiblePress() { openMenu(); }

void AccountHeaderView::mousePressEvent(QMouseEvent* event) {
  event->accept();
  openMenu();
}

void AccountHeaderView::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  update();
  QWidget::enterEvent(event);
}

void AccountHeaderView::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  QWidget::leaveEvent(event);
}

void AccountHeaderView::paintEvent(QPaintEvent*) {
  if (!hovering_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 6, 6);
  QColor hover = QColor::fromRgbF(0.5, 0.5, 0.5, 0.12);
  painter.fillPath(shape, hover);
}

// --- AccountMenuRow --------------------------------------------------------------------------

namespace {
constexpr int kCheckColumn = 22;
constexpr int kDotSide = 9;
constexpr int kGap = 8;
constexpr int kSideMargin = 12;
}  // namespace

AccountMenuRow::AccountMenuRow(Content content, QWidget* parent) : QWidget(parent), content_(std::move(content)) {
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
}

QSize AccountMenuRow::sizeHint() const {
  const QFontMetricsF name(menuFont());
  const QFontMetricsF small(smallMenuFont());
  double width = kCheckColumn + kDotSide + kGap + std::max(name.horizontalAdvance(content_.name),
                                                           small.horizontalAdvance(content_.detail));
  if (content_.badge > 0) width += 2 * kGap + small.horizontalAdvance(QString::number(content_.badge)) + 12;
  if (!content_.key.isEmpty()) width += 3 * kGap + small.horizontalAdvance(content_.key);
  width += kSideMargin;
  return {static_cast<int>(std::ceil(std::max(width, 220.0))),
          static_cast<int>(std::ceil(name.height() + small.height() + 8))};
}

void AccountMenuRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPalette colours = palette();
  if (active_) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(4, 1, -4, -1), 5, 5);
    painter.fillPath(shape, colours.color(QPalette::Highlight));
  }
  const QColor primary = colours.color(active_ ? QPalette::HighlightedText : QPalette::Text);
  const QFontMetricsF nameMetrics(menuFont());
  const QFontMetricsF smallMetrics(smallMenuFont());
  const double top = (height() - nameMetrics.height() - smallMetrics.height()) / 2;
  if (content_.checked) {
    painter.setPen(QPen(primary, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double mid = height() / 2.0;
    QPainterPath tick;
    tick.moveTo(8, mid);
    tick.lineTo(11, mid + 3);
    tick.lineTo(16, mid - 4);
    painter.drawPath(tick);
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(Theme::accent(content_.colour).resolve());
  painter.drawEllipse(QRectF(kCheckColumn, (height() - kDotSide) / 2.0, kDotSide, kDotSide));

  double right = width() - kSideMargin;
  if (!content_.key.isEmpty()) {
    painter.setFont(smallMenuFont());
    painter.setPen(active_ ? primary : Theme::textTertiary().resolve());
    const double w = smallMetrics.horizontalAdvance(content_.key);
    painter.drawText(QPointF(right - w, (height() - smallMetrics.height()) / 2 + smallMetrics.ascent()), content_.key);
    right -= w + 2 * kGap;
  }
  if (content_.badge > 0) {
    const QString count = QString::number(content_.badge);
    const double w = smallMetrics.horizontalAdvance(count) + 12;
    const QRectF capsule(right - w, (height() - 16) / 2.0, w, 16);
    QPainterPath shape;
    shape.addRoundedRect(capsule, 8, 8);
    painter.fillPath(shape, Theme::separator().resolve());
    painter.setFont(smallMenuFont());
    painter.setPen(active_ ? primary : Theme::textSecondary().resolve());
    painter.drawText(capsule, Qt::AlignCenter, count);
    right -= w + kGap;
  }
  const double left = kCheckColumn + kDotSide + kGap;
  const double room = std::max(0.0, right - left);
  painter.setFont(menuFont());
  painter.setPen(primary);
  painter.drawText(QPointF(left, top + nameMetrics.ascent()),
                   nameMetrics.elidedText(content_.name, Qt::ElideRight, room));
  painter.setFont(smallMenuFont());
  painter.setPen(active_ ? primary
                         : (content_.warning ? Theme::warningText().resolve() : Theme::textSecondary().resolve()));
  painter.drawText(QPointF(left, top + nameMetrics.height() + smallMetrics.ascent()),
                   smallMetrics.elidedText(content_.detail, Qt::ElideRight, room));
}

void AccountMenuRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    if (onTrigger) onTrigger();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void AccountMenuRow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
    if (onTrigger) onTrigger();
    return;
  }
  event->ignore();  // arrows and Escape go to the menu
}

void AccountMenuRow::enterEvent(QEnterEvent* event) {
  active_ = true;
  update();
  QWidget::enterEvent(event);
}

void AccountMenuRow::leaveEvent(QEvent* event) {
  active_ = hasFocus();
  update();
  QWidget::leaveEvent(event);
}

void AccountMenuRow::focusInEvent(QFocusEvent* event) {
  active_ = true;
  update();
  QWidget::focusInEvent(event);
}

void AccountMenuRow::focusOutEvent(QFocusEvent* event) {
  active_ = underMouse();
  update();
  QWidget::focusOutEvent(event);
}

}  // namespace velmorant::shell::sidebar
