#include "widgets/accessible_view.hpp"

#include <QAccessibleWidget>
#include <QMetaObject>
#include <QWidget>

#include <mutex>
#include <set>
#include <string>

namespace velmorant::shell {
namespace {

std::set<std::string>& registered() {
  static auto* names = new std::set<std::string>();  // never destroyed: read by the factory at exit
  return *names;
}

class AccessibleView final : public QAccessibleWidget {
 public:
  explicit AccessibleView(QWidget* widget) : QAccessibleWidget(widget) {}

  [[nodiscard]] QAccessible::Role role() const override {
    const QVariant role = widget()->property(kAccessibleRoleProperty);
    return role.isValid() ? static_cast<QAccessible::Role>(role.toInt()) : QAccessible::Client;
  }
  [[nodiscard]] QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    const QVariant selected = widget()->property(kAccessibleSelectedProperty);
    if (selected.isValid()) {
      state.selectable = true;
      state.selected = selected.toBool();
    }
    return state;
  }
  [[nodiscard]] QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    if (widget()->property(kAccessiblePressProperty).toBool()) names.prepend(pressAction());
    return names;
  }
  void doAction(const QString& name) override {
    if (name == pressAction()) {
      if (widget()->property(kAccessiblePressProperty).toBool()) {
        QMetaObject::invokeMethod(widget(), "performAccessiblePress");
      }
      return;
    }
    QAccessibleWidget::doAction(name);
  }
};

// Asked of every object, the web engine's too, whose classes carry no type information: the class
// name Qt passes is read before the object itself.
QAccessibleInterface* factory(const QString& className, QObject* object) {
  if (!registered().contains(className.toStdString())) return nullptr;
  if (!object || !object->isWidgetType()) return nullptr;
  return new AccessibleView(static_cast<QWidget*>(object));
}

}  // namespace

void registerAccessibleView(const char* className) {
  static std::once_flag once;
  std::call_once(once, [] { QAccessible::installFactory(factory); });
  registered().insert(className);
}

void setAccessibleRole(QWidget& widget, QAccessible::Role role) {
  widget.setProperty(kAccessibleRoleProperty, static_cast<int>(role));
}

void accessibleChanged(QWidget& widget) {
  QAccessibleEvent event(&widget, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&event);
}

}  // namespace velmorant::shell
