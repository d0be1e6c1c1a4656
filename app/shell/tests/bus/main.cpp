// The shell's bus tests run in one process with one GUI application object, on the private bus
// that app/platform's run_with_private_bus.sh provides.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/qt_app.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("VELMORANT_IN_PRIVATE_BUS")) {
    std::fprintf(stderr, "run through run_with_private_bus.sh: no private session bus\n");
    return 1;
  }
  velmorant::platform::testing::app();
  return RUN_ALL_TESTS();
}
