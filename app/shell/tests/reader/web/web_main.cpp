// The reader's web-engine test program: the application draws on the virtual X server it runs
// under. The reader's pools come through the mail engine as in the program, here the web code
// linked into the test; the mail schemes are registered by the first profile, after the
// application exists.
#include <gtest/gtest.h>

#include <QApplication>

#include "velmorant/render/mail_web_engine.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  velmorant::render::useMailEngine(&velmorant::render::webMailEngine());
  return RUN_ALL_TESTS();
}
