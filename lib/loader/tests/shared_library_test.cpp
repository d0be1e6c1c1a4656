#include "velmorant/loader/shared_library.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace velmorant::loader {
namespace {

using Cosine = double(double);

struct Case {
  const char* name;
  const char* soname;
  const char* function;
  const char* reason;  // empty: taken
};

TEST(SharedLibrary, OpensBySonameAndRefusesWhatItCannotHaveByName) {
  const Case cases[] = {
      {"missing library", "libvelmorant-no-such-library.so.9", "cos", "libvelmorant-no-such-library.so.9"},
      {"missing function", "libm.so.6", "velmorant_no_such_function", "it has no velmorant_no_such_function"},
      {"present", "libm.so.6", "cos", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string refusal = "the maths library " + std::string(c.soname) + " could not be loaded: ";
    auto lib = SharedLibrary::open("maths library", c.soname);
    Cosine* f = nullptr;
    std::expected<void, std::string> done;
    if (lib) {
      lib->take(f, c.function);
      done = lib->complete();
    } else {
      done = std::unexpected(lib.error());
    }
    if (*c.reason == '\0') {
      ASSERT_TRUE(done.has_value()) << done.error();
      ASSERT_NE(f, nullptr);
      EXPECT_DOUBLE_EQ(f(0.0), 1.0);
      continue;
    }
    ASSERT_FALSE(done.has_value());
    EXPECT_TRUE(done.error().starts_with(refusal)) << done.error();
    EXPECT_NE(done.error().find(c.reason), std::string::npos) << done.error();
  }
}

}  // namespace
}  // namespace velmorant::loader
