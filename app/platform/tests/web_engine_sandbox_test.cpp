#include "velmorant/platform/web_engine_sandbox.hpp"

#include <gtest/gtest.h>

namespace velmorant::platform {
namespace {

// Only root loses the sandbox, and only when nothing in the run turned it off already (then the
// program leaves the run as it is and says nothing). The engine reads the program's arguments
// only when QTWEBENGINE_CHROMIUM_FLAGS is not set.
TEST(EngineSandbox, OnlyRootTurnsItOffUnlessTheRunAlreadyDid) {
  struct Case {
    const char* name;
    unsigned uid;
    Environment environment;
    std::vector<std::string> arguments;
    EngineSandbox expected;
  };
  const Case cases[] = {
      {"a user", 1000, {}, {"velmorant"}, EngineSandbox::on},
      {"a user who asked for no sandbox", 1000, {{"QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox"}}, {"velmorant"},
       EngineSandbox::on},
      {"root", 0, {}, {"velmorant", "--demo"}, EngineSandbox::offForRoot},
      {"root with the engine's own switch", 0, {{"QTWEBENGINE_DISABLE_SANDBOX", "1"}}, {"velmorant"},
       EngineSandbox::offAlready},
      {"root with the README's flag", 0, {{"QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox"}}, {"velmorant"},
       EngineSandbox::offAlready},
      {"root with the flag among others", 0, {{"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu  --no-sandbox "}},
       {"velmorant"}, EngineSandbox::offAlready},
      {"root with other flags only", 0, {{"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandboxing"}},
       {"velmorant"}, EngineSandbox::offForRoot},
      {"root with the flag as an argument", 0, {}, {"velmorant", "--demo", "--no-sandbox"}, EngineSandbox::offAlready},
      {"root with the argument, which flags set override", 0, {{"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu"}},
       {"velmorant", "--no-sandbox"}, EngineSandbox::offForRoot},
      {"root from a program named so", 0, {}, {"--no-sandbox"}, EngineSandbox::offForRoot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(engineSandboxFor(c.uid, c.environment, c.arguments), c.expected);
  }
}

}  // namespace
}  // namespace velmorant::platform
