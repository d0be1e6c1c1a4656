#include "velmorant/enchant/library.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace velmorant::enchant {
namespace {

TEST(EnchantLibrary, ALibraryThatIsNotEnchantIsRefusedWithItsName) {
  struct Case {
    const char* name;
    const char* soname;
    const char* reason;
  };
  const Case cases[] = {
      {"missing", "libvelmorant-no-such-library.so.9", "libvelmorant-no-such-library.so.9"},
      // Present, but not Enchant: the first function it lacks is named.
      {"not enchant", "libm.so.6", "it has no enchant_broker_init"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lib = load(c.soname);
    ASSERT_FALSE(lib.has_value());
    EXPECT_TRUE(lib.error().starts_with("the spelling library " + std::string(c.soname) + " could not be loaded: "))
        << lib.error();
    EXPECT_NE(lib.error().find(c.reason), std::string::npos) << lib.error();
  }
}

// A broker loads Enchant's spelling plug-ins, so it is started in a child process that ends
// without the exit-time leak check: the sanitizer runtime of this compiler crashes walking the
// thread-local storage such plug-ins leave behind.
TEST(EnchantLibrary, TheBuildsLibraryLoadsOnceAndStartsABroker) {
  const auto first = library();
  ASSERT_TRUE(first.has_value()) << first.error();
  const auto second = library();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*first, *second);

  const Library& e = **first;
  EXPECT_EXIT(
      {
        EnchantBroker* broker = e.broker_init();
        if (broker == nullptr) std::_Exit(2);
        const int unknown = e.broker_dict_exists(broker, "xx_NOPE");
        EnchantDict* none = e.broker_request_dict(broker, "xx_NOPE");
        e.broker_free(broker);
        std::_Exit(unknown == 0 && none == nullptr ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velmorant::enchant
