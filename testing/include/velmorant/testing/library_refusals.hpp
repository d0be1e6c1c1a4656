// The refusals every library the program opens on first use must give: a library that is not
// there, and one that is there but is not the library asked for, each named in the error.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velmorant::testing {

// `load(soname)` gives an expected table whose error starts "the <what> <soname> could not be
// loaded: ". libm stands for a library that is present but lacks `first_function`, the first
// function `load` takes.
template <class Load>
void expect_other_libraries_refused(Load&& load, std::string_view what, const char* first_function) {
  struct Case {
    const char* name;
    const char* soname;
    std::string reason;
  };
  const Case cases[] = {
      {"missing", "libvelmorant-no-such-library.so.9", "libvelmorant-no-such-library.so.9"},
      {"present, but another library", "libm.so.6", "it has no " + std::string(first_function)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lib = load(c.soname);
    ASSERT_FALSE(lib.has_value());
    EXPECT_TRUE(lib.error().starts_with("the " + std::string(what) + " " + c.soname + " could not be loaded: "))
        << lib.error();
    EXPECT_NE(lib.error().find(c.reason), std::string::npos) << lib.error();
  }
}

}  // namespace velmorant::testing
