/*
 * Chooses between two fixed application identities by looking for --demo among the arguments.
 */
#include "velmorant/platform/app_identity.hpp"

#include <algorithm>

namespace velmorant::platform {

AppIdentity AppIdentity::standard() { return {"co.tevrin.velmorant", "velmorant"}; }

AppIdentity AppIdentity::performance() { return {"co.tevrin.velmorant.perf", "velmorant-demo"}; }

AppIdentity AppIdentity::fromArguments(const std::vector<std::string>& arguments) {
  // The search skips the program name. The size is checked first because begin() + 1 is not valid
  // on an empty list.
  const bool demo = arguments.size() > 1 && std::find(arguments.begin() + 1, arguments.end(), "--demo") != arguments.end();
  return demo ? performance() : standard();
}

}  // namespace velmorant::platform
