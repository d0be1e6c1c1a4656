// Writes a widget's picture, in the light and the dark appearance, under the build tree's
// screenshots folder, and checks that each is an image of the widget's size.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <string>

#include "velmorant/build_paths.h"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::testing {

inline void screenshot(QWidget& widget, const std::string& name, const std::function<void()>& prepare = {}) {
  const QString folder = QStringLiteral(VELMORANT_SCREENSHOTS);
  ASSERT_TRUE(QDir().mkpath(folder));
  const QPalette before = QApplication::palette();
  for (const bool dark : {false, true}) {
    Theme::setAppearance(Appearance{dark, false}, false);
    // The standard controls draw from the application's palette, which the running program sets
    // from the theme; the widgets take it on the event loop's next turn.
    QApplication::setPalette(Theme::palette(Appearance{dark, false}));
    QCoreApplication::processEvents();
    if (prepare) prepare();
    widget.update();
    const QImage image = widget.grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size() / image.devicePixelRatio(), widget.size());
    const QString file = folder + "/" + QString::fromStdString(name) + (dark ? "-dark.png" : "-light.png");
    ASSERT_TRUE(image.save(file, "PNG")) << file.toStdString();
    EXPECT_FALSE(QImage(file).isNull());
  }
  Theme::setAppearance(Appearance{}, false);
  QApplication::setPalette(before);
  QCoreApplication::processEvents();
}

}  // namespace velmorant::shell::testing
