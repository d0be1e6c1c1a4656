// The reader's web-engine test program: the mail schemes are registered before the application
// exists, and the application draws on the virtual X server it runs under.
#include <gtest/gtest.h>

#include <QApplication>

#include "velmorant/render/mail_schemes.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  velmorant::render::registerMailSchemes();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
