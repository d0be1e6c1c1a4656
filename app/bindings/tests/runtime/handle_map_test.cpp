/*
 * Checks the two kinds of handle that cross the boundary. HandleMap gives application objects odd
 * numbers and shares ownership of them until each number is removed; the free and clone entries
 * reach such a map through a traits type. ObjectHandle holds a reference to a core object, takes
 * another through the fake core's clone export when copied, and gives its own back through a free
 * function.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "support/fake_core.hpp"
#include "velmorant/bindings/runtime/callbacks.hpp"
#include "velmorant/bindings/runtime/handle_map.hpp"
#include "velmorant/bindings/runtime/object_handle.hpp"

namespace velmorant::bindings {
namespace {

using testing::fakeCore;

struct Observer {
  int id;
};

// Handles count up as 1, 3, 5, and a clone takes the next number, 7, for the same object. Removed
// numbers do not return: after 1 and 7 are gone, the next insert gets 9.
TEST(HandleMaps, HandlesAreOddAndAreNeverReused) {
  HandleMap<Observer> map;
  auto a = std::make_shared<Observer>(Observer{1});
  EXPECT_EQ(map.insert(a), 1u);
  EXPECT_EQ(map.insert(std::make_shared<Observer>(Observer{2})), 3u);
  EXPECT_EQ(map.insert(std::make_shared<Observer>(Observer{3})), 5u);
  EXPECT_EQ(*map.clone(1), 7u);
  EXPECT_EQ((*map.get(7))->id, 1);

  std::weak_ptr<Observer> watch = a;
  // Drops the test's own reference, so from here only the entries 1 and 7 keep the object alive.
  a.reset();
  EXPECT_TRUE(map.remove(1).has_value());
  EXPECT_FALSE(watch.expired()) << "the clone under 7 keeps the object";
  EXPECT_EQ(map.remove(1).error(), BindingError::unexpectedStaleHandle());
  EXPECT_EQ(map.get(1).error(), BindingError::unexpectedStaleHandle());
  EXPECT_EQ(map.clone(1).error(), BindingError::unexpectedStaleHandle());
  EXPECT_TRUE(map.remove(7).has_value());
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(map.insert(std::make_shared<Observer>(Observer{4})), 9u);
}

TEST(HandleMaps, ConcurrentInsertsGetDistinctOddHandles) {
  HandleMap<Observer> map;
  // Sized before the threads start, so each thread's reference to its own vector stays valid and
  // needs no lock.
  std::vector<std::vector<std::uint64_t>> got(8);
  {
    // The threads join when this scope ends, which makes the reads below safe from races.
    std::vector<std::jthread> threads;
    for (auto& mine : got) {
      threads.emplace_back([&map, &mine] {
        for (int i = 0; i < 500; ++i) mine.push_back(map.insert(std::make_shared<Observer>()));
      });
    }
  }
  std::set<std::uint64_t> all;
  for (const auto& mine : got) {
    for (auto handle : mine) {
      EXPECT_TRUE(isApplicationHandle(handle));
      all.insert(handle);
    }
  }
  // 8 threads with 500 inserts each make 4000 handles. If none is skipped or repeated, the largest
  // is 2 * 4000 - 1 = 7999.
  EXPECT_EQ(all.size(), 4000u);
  EXPECT_EQ(*all.rbegin(), 7999u);
}

// Its map is shared by the tests in this process, so they work from the handle they got and not
// from fixed numbers.
struct ObserverTraits {
  static constexpr std::string_view kName = "Observer";
  static HandleMap<Observer>& handles() {
    static HandleMap<Observer> map;
    return map;
  }
};

TEST(HandleMaps, TheFreeEntryOfAMissingHandleOnlyPrintsALine) {
  auto handle = ObserverTraits::handles().insert(std::make_shared<Observer>());
  callbackFreeEntry<ObserverTraits>(handle);
  ::testing::internal::CaptureStdout();
  callbackFreeEntry<ObserverTraits>(handle);
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Observer"), std::string::npos) << printed;
  EXPECT_NE(printed.find("free"), std::string::npos) << printed;
}

TEST(HandleMaps, TheCloneEntryOfAMissingHandleStopsTheProcess) {
  // This style starts the test again in a child process, so the insert and the clone below run
  // there too, before the statement that dies.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto handle = ObserverTraits::handles().insert(std::make_shared<Observer>());
  EXPECT_EQ(callbackCloneEntry<ObserverTraits>(handle), handle + 2);
  EXPECT_DEATH(callbackCloneEntry<ObserverTraits>(handle + 100), "Observer: handle missing in the clone");
}

int gFrees = 0;
void countFree(std::uint64_t, VelmorantCallStatus*) { ++gFrees; }

// Copying takes one reference and cloneHandle another, hence 2 clones; moving takes none and
// leaves handle 0 behind. Only original and moved free theirs, since the cloned handle belongs to
// whoever receives it.
TEST(ObjectHandles, CopiesTakeReferencesAndEachIsDroppedOnce) {
  fakeCore().reset();
  gFrees = 0;
  {
    ObjectHandle original(0x1000, &countFree);
    ObjectHandle copy = original;
    ObjectHandle moved = std::move(copy);
    EXPECT_EQ(moved.handle(), 0x1000u);
    EXPECT_EQ(copy.handle(), 0u);
    EXPECT_EQ(original.cloneHandle(), 0x1000u);
    EXPECT_EQ(fakeCore().clones[0x1000], 2);
  }
  EXPECT_EQ(gFrees, 2) << "original and its one copy; the moved-from and the clone passed away are not freed here";
  {
    ObjectHandle none;
    ObjectHandle copyOfNone = none;
    EXPECT_FALSE(copyOfNone);
  }
  EXPECT_EQ(gFrees, 2) << "an instance without a handle frees nothing";
}

TEST(ObjectHandles, AFailedCloneStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fakeCore().reset();
  // Makes the fake clone export answer status 2 for this handle.
  fakeCore().failingClones.insert(0x2000);
  ObjectHandle held(0x2000, &countFree);
  EXPECT_DEATH((void)held.cloneHandle(), "cloning a core object handle failed");
  fakeCore().failingClones.clear();
}

}  // namespace
}  // namespace velmorant::bindings
