// The web-engine test program. The mail schemes are registered by the first profile, after the
// application exists, as in the program (which loads the web engine late).
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
