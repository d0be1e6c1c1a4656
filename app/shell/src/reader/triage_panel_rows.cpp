#include "reader/triage_panel_rows.hpp"

#include <cmath>

#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QVBoxLayout>

#include "velmorant/shell/widgets/themed_label.hpp"
#include "velmorant/shell/reader/thread_meta_line.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::reader {
namespace {

constexpr const char* kWholeRole = "velmorantAccessibleWhole";
constexpr const char* kHidden = "velmorantAccessibleHidden";
constexpr const char* kGroupRole = "velmorantAccessibleGroup";

// A view with a role of its own whose children are read out as usual.
class RoleElement final : public QAccessibleWidget {
 public:
  explicit RoleElement(QWidget* widget)
      : QAccessibleWidget(widget, static_cast<QAccessible::Role>(widget->property(kGroupRole).toInt())) {}
};

// A view read out as one element: its own role and name, no children of its own.
class WholeElement final : public QAccessibleWidget {
 public:
  explicit WholeElement(QWidget* widget)
      : QAccessibleWidget(widget, static_cast<QAccessible::Role>(widget->property(kWholeRole).toInt())) {}
  [[nodiscard]] int childCount() const override { return 0; }
  [[nodiscard]] QAccessibleInterface* child(int) const override { return nullptr; }
  [[nodiscard]] int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  [[nodiscard]] QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) return widget()->accessibleName();
    return QAccessibleWidget::text(kind);
  }
};

// A view left out of the tree: invisible and childless.
class HiddenElement final : public QAccessibleWidget {
 public:
  explicit HiddenElement(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Grouping) {}
  [[nodiscard]] int childCount() const override { return 0; }
  [[nodiscard]] QAccessibleInterface* child(int) const override { return nullptr; }
  [[nodiscard]] int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  [[nodiscard]] QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.invisible = true;
    return state;
  }
  [[nodiscard]] QString text(QAccessible::Text) const override { return {}; }
};

// The views given a role or hidden here. The factory is asked of every object, the web engine's
// too, whose classes carry no type information: it reads only the objects it knows, found by
// their address.
QSet<const QObject*>& marked() {
  static QSet<const QObject*> views;
  return views;
}

QAccessibleInterface* factory(const QString&, QObject* object) {
  if (!marked().contains(object)) return nullptr;
  // Asked also of a view being destroyed, whose widget part is no longer there although it says it
  // is a widget: the checked cast finds out, a static one would not.
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) return nullptr;
  if (widget->property(kHidden).toBool()) return new HiddenElement(widget);
  if (widget->property(kWholeRole).isValid()) return new WholeElement(widget);
  if (widget->property(kGroupRole).isValid()) return new RoleElement(widget);
  return nullptr;
}

void mark(QWidget& widget) {
  static const bool installed = [] {
    QAccessible::installFactory(factory);
    return true;
  }();
  (void)installed;
  if (marked().contains(&widget)) return;
  marked().insert(&widget);
  QObject::connect(&widget, &QObject::destroyed, [](QObject* gone) { marked().remove(gone); });
}

void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& colour) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  painter.fillPath(path, colour);
}

}  // namespace

void makeOneAccessibleElement(QWidget& widget, QAccessible::Role role, const QString& name) {
  mark(widget);
  widget.setProperty(kWholeRole, static_cast<int>(role));
  widget.setAccessibleName(name);
}

void setAccessibleGroup(QWidget& widget, QAccessible::Role role, const QString& name) {
  mark(widget);
  widget.setProperty(kGroupRole, static_cast<int>(role));
  widget.setAccessibleName(name);
}

void hideFromAccessibility(QWidget& widget) {
  mark(widget);
  widget.setProperty(kHidden, true);
}

// --- WrappingLabel ----------------------------------------------------------------------------------

WrappingLabel::WrappingLabel(const QString& text, ThemeColour colour, QWidget* parent)
    : QLabel(text, parent), colour_(std::move(colour)) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setTextInteractionFlags(Qt::NoTextInteraction);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  policy.setHorizontalStretch(0);
  setSizePolicy(policy);
  apply();
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, this, [this] { apply(); });
}

void WrappingLabel::apply() {
  QPalette shown = palette();
  shown.setColor(QPalette::WindowText, colour_.resolve());
  setPalette(shown);
}

// --- Hairline -----------------------------------------------------------------------------------

Hairline::Hairline(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(1);
}

void Hairline::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Theme::separator().resolve());
}

// --- BannerView ---------------------------------------------------------------------------------

BannerView::BannerView(const QString& text, QWidget* parent) : QWidget(parent) {
  label_ = new WrappingLabel(text, Theme::warningText(), this);
  label_->setFont(Theme::font(12));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->setSpacing(0);
  layout->addWidget(label_);
}

void BannerView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  fillRounded(painter, QRectF(rect()), 7, Theme::warningBackground().resolve());
}

// --- SplitChip ----------------------------------------------------------------------------------

SplitChip::SplitChip(bindings::Triage split, QWidget* parent)
    : QWidget(parent), split_(split), text_(QString::fromStdString(Theme::triageName(split))) {
  font_ = TriageChipView::chipFont();
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(text_);
}

QSize SplitChip::sizeHint() const { return TriageChipView::chipSize(text_, font_); }

QColor SplitChip::fillColour() const {
  if (split_ == bindings::Triage::unsure) return Qt::transparent;
  return Theme::triageChip(split_).fill.resolve();
}

QColor SplitChip::textColour() const { return Theme::triageChip(split_).text.resolve(); }

void SplitChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  fillRounded(painter, QRectF(rect()), 4, fillColour());
  painter.setFont(font_);
  painter.setPen(textColour());
  const QFontMetricsF metrics(font_);
  const double width = metrics.horizontalAdvance(text_);
  const double height = metrics.height();
  const QRectF box(rect().center().x() + 0.5 - width / 2, rect().center().y() + 0.5 - height / 2, width + 1, height);
  painter.drawText(box, Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignTop | Qt::TextSingleLine, text_);
}

// --- RemoveRuleButton ---------------------------------------------------------------------------

RemoveRuleButton::RemoveRuleButton(QWidget* parent) : QAbstractButton(parent) {
  setFixedSize(12, 12);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
  setAccessibleName(QStringLiteral("Remove rule"));
  setToolTip(QStringLiteral("Remove rule"));
}

void RemoveRuleButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Theme::textTertiary().resolve(), 1.5, Qt::SolidLine, Qt::RoundCap));
  const QRectF box = QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5);
  painter.drawLine(box.topLeft(), box.bottomRight());
  painter.drawLine(box.topRight(), box.bottomLeft());
}

// --- RuleRowView --------------------------------------------------------------------------------

RuleRowView::RuleRowView(const models::PanelRule& rule, QWidget* parent) : QWidget(parent), rtl_(rule.rtl) {
  setLayoutDirection(rtl_ ? Qt::RightToLeft : Qt::LeftToRight);
  auto* subject = new ThemedLabel(QString::fromStdString(rule.subject), Theme::textSecondary(), this, true);
  subject->setFont(Theme::font(12));
  subject->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);  // leading: the right edge when mirrored
  subject->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  subject_ = subject;

  QString readOut = QString::fromStdString(rule.subject) + QStringLiteral(": ");
  if (rule.split) {
    auto* chip = new SplitChip(*rule.split, this);
    trailing_ = chip;
    readOut += chip->text();
  } else {
    const QString note = QString::fromStdString(rule.note.value_or(std::string()));
    auto* label = new ThemedLabel(note, Theme::textTertiary(), this);
    label->setFont(Theme::font(12));
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    trailing_ = label;
    readOut += note;
  }
  remove_ = new RemoveRuleButton(this);
  remove_->hide();
  connect(remove_, &QAbstractButton::clicked, this, [this] {
    if (onRemove) onRemove();
  });

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(6, 0, 6, 0);
  layout->setSpacing(8);
  layout->addWidget(subject_, 1);
  layout->addWidget(trailing_, 0, Qt::AlignVCenter);
  layout->addWidget(remove_, 0, Qt::AlignVCenter);
  setFixedHeight(Theme::scaled(22));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  makeOneAccessibleElement(*this, QAccessible::StaticText, readOut);
}

QSize RuleRowView::sizeHint() const { return {QWidget::sizeHint().width(), Theme::scaled(22)}; }

void RuleRowView::setIsCursor(bool cursor) {
  isCursor_ = cursor;
  remove_->setVisible(cursor);
  update();
}

void RuleRowView::paintEvent(QPaintEvent*) {
  if (!isCursor_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  fillRounded(painter, QRectF(rect()), 4, Theme::cursorFill().resolve());
  const double x = rtl_ ? width() - 3 : 0;
  painter.fillRect(QRectF(x, 0, 3, height()), Theme::accentColour().resolve());
}

void RuleRowView::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (onSelect) onSelect();
}

}  // namespace velmorant::shell::reader
