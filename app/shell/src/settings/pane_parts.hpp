#pragma once
// Small pieces the settings panes build their forms from.

#include <QColor>
#include <QPixmap>

#include <string>

class QLabel;
class QWidget;

namespace velmorant::shell::settings_parts {

// A plain-text label in the secondary colour: a size smaller when `small`, wrapping at `wrapAt`
// pixels when that is positive.
QLabel* secondaryLabel(QWidget* parent, int wrapAt = 0, bool small = true);

// A filled circle of `size` points in `colour`, drawn at twice the resolution.
QPixmap colourDot(const QColor& colour, int size);

// `text` without leading and trailing spaces and tabs (line breaks stay).
std::string trimBlanks(const std::string& text);

}  // namespace velmorant::shell::settings_parts
