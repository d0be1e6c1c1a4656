// Accessible roles and presses for the drawn views of the palette, the status bar and the sheets:
// a view registered here reports the role held in its "accessibleRole" property (a
// QAccessible::Role), and, while its "accessiblePress" property is true, offers the press action,
// which calls its `performAccessiblePress()` slot.
#pragma once

#include <QAccessible>

class QWidget;

namespace velmorant::shell {

inline constexpr const char* kAccessibleRoleProperty = "accessibleRole";
inline constexpr const char* kAccessiblePressProperty = "accessiblePress";
// A Boolean: whether the view is the selected one of its list (it is then selectable too).
inline constexpr const char* kAccessibleSelectedProperty = "accessibleSelected";

// Registers the class by its qualified name (as moc writes it: "velmorant::shell::StatusBarView").
void registerAccessibleView(const char* className);
void setAccessibleRole(QWidget& widget, QAccessible::Role role);
// Tells assistive technology that the view's name, role or state changed.
void accessibleChanged(QWidget& widget);

}  // namespace velmorant::shell
