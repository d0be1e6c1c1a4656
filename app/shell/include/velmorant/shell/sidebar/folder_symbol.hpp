// A folder row's symbol: the folder icon for its role, tinted, at the sidebar's 16 points.
#pragma once

#include <QColor>
#include <QPixmap>

#include <optional>

#include <velmorant/bindings/interface.hpp>

namespace velmorant::shell::sidebar {

// The symbol of a folder with `role` (none: a plain folder) in `tint`, at `ratio` device pixels a
// point; empty when its artwork can't be read. Drawn once per role, tint and ratio.
[[nodiscard]] QPixmap folderSymbol(std::optional<bindings::ContainerRole> role, const QColor& tint, qreal ratio);

}  // namespace velmorant::shell::sidebar
