#include "velmorant/shell/compose/pressable_label.hpp"

#include <QAccessibleWidget>
#include <QPainter>

#include "velmorant/shell/widgets/themed_label.hpp"

namespace velmorant::shell {
namespace {

class PressableLabelAccessible final : public QAccessibleWidget {
 public:
  explicit PressableLabelAccessible(PressableLabel* label) : QAccessibleWidget(label, label->accessibleRole()) {}

  QAccessible::Role role() const override { return label()->accessibleRole(); }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) {
      return label()->accessibleName().isEmpty() ? label()->text() : label()->accessibleName();
    }
    return QAccessibleWidget::text(kind);
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    if (name == pressAction()) label()->accessibilityPress();
  }

 private:
  [[nodiscard]] PressableLabel* label() const { return static_cast<PressableLabel*>(widget()); }
};

// Asked of every object, the web engine's too, whose classes carry no type information: only the
// class name Qt passes is read before the object is known to be ours.
QAccessibleInterface* pressableLabelInterface(const QString& className, QObject* object) {
  if (className != QLatin1String("velmorant::shell::PressableLabel")) return nullptr;
  if (auto* label = qobject_cast<PressableLabel*>(object)) return new PressableLabelAccessible(label);
  return nullptr;
}

}  // namespace

PressableLabel::PressableLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  static const bool installed = [] {
    QAccessible::installFactory(pressableLabelInterface);
    return true;
  }();
  Q_UNUSED(installed);
}

void PressableLabel::setCutsAtWords(bool cuts) {
  cutsAtWords_ = cuts;
  updateGeometry();
  update();
}

QString PressableLabel::shownText() const {
  const QString whole = text();
  const int room = contentsRect().width();
  const QFontMetrics metrics(font());
  if (!cutsAtWords_ || metrics.horizontalAdvance(whole) <= room) return whole;
  const QString ellipsis(QChar(0x2026));
  // The longest run of whole words that fits with the ellipsis; a first word longer than the line
  // is cut where it must be.
  for (qsizetype space = whole.lastIndexOf(QLatin1Char(' ')); space > 0;
       space = whole.lastIndexOf(QLatin1Char(' '), space - 1)) {
    const QString words = whole.left(space).trimmed();
    if (!words.isEmpty() && metrics.horizontalAdvance(words + ellipsis) <= room) return words + ellipsis;
  }
  return metrics.elidedText(whole, Qt::ElideRight, room);
}

QSize PressableLabel::minimumSizeHint() const {
  if (!cutsAtWords_) return QLabel::minimumSizeHint();
  return {0, QLabel::minimumSizeHint().height()};
}

void PressableLabel::paintEvent(QPaintEvent* event) {
  if (!cutsAtWords_) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  painter.setFont(font());
  const QString shown = shownText();
  painter.drawText(contentsRect(), static_cast<int>(alignment() | Qt::TextSingleLine), shown);
  showCutTip(*this, cutTip_, shown);
}

bool PressableLabel::accessibilityPress() {
  if (!onPress) return false;
  onPress();
  return true;
}

}  // namespace velmorant::shell
