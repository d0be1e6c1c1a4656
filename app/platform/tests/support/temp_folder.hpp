// A fresh folder under the system's temporary folder, removed with everything in it.
#pragma once

#include "velmorant/testing/temp_folder.hpp"

namespace velmorant::platform::testing {

class TempFolder : public velmorant::testing::TempFolder {
 public:
  TempFolder() : velmorant::testing::TempFolder("velmorant-platform") {}
};

}  // namespace velmorant::platform::testing
