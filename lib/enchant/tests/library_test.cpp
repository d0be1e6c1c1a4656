#include "velmorant/enchant/library.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "velmorant/testing/library_refusals.hpp"

namespace velmorant::enchant {
namespace {

TEST(EnchantLibrary, ALibraryThatIsNotEnchantIsRefusedWithItsName) {
  velmorant::testing::expect_other_libraries_refused([](const char* soname) { return load(soname); }, "spelling library",
                                                    "enchant_broker_init");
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
