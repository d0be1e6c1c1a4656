// The core's error log: each report becomes one line in the log category "core", its area, code,
// account and context public and its detail private.
#pragma once

#include <string>

#include "velmorant/bindings/interface.hpp"

namespace velmorant::platform {

class SystemErrorLog final : public bindings::ErrorLog {
 public:
  void report(bindings::ErrorReport report) override;

  // The public part of a report's line: "area code[ account=N][ context]:".
  [[nodiscard]] static std::string publicPrefix(const bindings::ErrorReport& report);
};

}  // namespace velmorant::platform
