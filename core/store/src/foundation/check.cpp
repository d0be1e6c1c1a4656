#include "velmorant/store/foundation/check.hpp"

#include <cstdio>
#include <cstdlib>

namespace velmorant::detail {

void invariant_failed(const char* expression, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, expression);
  std::fflush(stderr);
  std::abort();
}

}  // namespace velmorant::detail
