// The one QGuiApplication of the test program (offscreen), made by whichever test needs it first.
#pragma once

#include <QGuiApplication>

namespace velmorant::models::testing {

inline void ensureGuiApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "models_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
}

}  // namespace velmorant::models::testing
