// Who this run of the program is: its application id and the folder name of its data and
// settings. `velmorant --demo` runs as the performance build, with folders of its own.
#pragma once

#include <string>
#include <vector>

namespace velmorant::platform {

struct AppIdentity {
  std::string applicationId;
  std::string folderName;

  friend bool operator==(const AppIdentity&, const AppIdentity&) = default;

  [[nodiscard]] static AppIdentity standard();     // "co.tevrin.velmorant", "velmorant"
  [[nodiscard]] static AppIdentity performance();  // "co.tevrin.velmorant.perf", "velmorant-demo"
  // The performance identity when the arguments (after the program name) hold "--demo".
  [[nodiscard]] static AppIdentity fromArguments(const std::vector<std::string>& arguments);
};

}  // namespace velmorant::platform
