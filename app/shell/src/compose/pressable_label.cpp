#include "velmorant/shell/compose/pressable_label.hpp"

#include <QAccessibleWidget>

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

bool PressableLabel::accessibilityPress() {
  if (!onPress) return false;
  onPress();
  return true;
}

}  // namespace velmorant::shell
