/*
 * Checks the direction from the application into the core: generated Shelf objects, free functions
 * and futures run against the fake core. Arguments are lowered to buffers or handles, an export
 * answers, and the result is lifted back to a value, a declared error or a binding failure. The
 * fixture's closing counts make each test a leak check too, so shelves and calls must be gone when
 * the test body ends.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "generated/sample_core.hpp"
#include "support/fake_core.hpp"
#include "velmorant/bindings/converters.hpp"

namespace velmorant::bindings {
namespace {

using namespace std::chrono_literals;
using testing::fakeCore;
using testing::sampleCore;

// Gives a known time, so a matching answer proves that the core reached this very object.
class FixedClock : public Clock {
 public:
  explicit FixedClock(std::int64_t now) : now_(now) {}
  std::int64_t nowMs() override { return now_; }

 private:
  std::int64_t now_;
};

Note note(std::string title) {
  Note made;
  made.title = std::move(title);
  // A shape with a payload makes comparisons cover a nested value as well as the title.
  made.shape = Shape{Shape::Circle{2.5}};
  return made;
}

class GeneratedObjects : public ::testing::Test {
 protected:
  void SetUp() override { fakeCore().reset(); }
  void TearDown() override {
    // Waits at most 1 s for late continuations, which could otherwise still hold a buffer or a
    // shelf when the counts are read.
    for (int i = 0; i < 200 && FutureDriver::pendingContinuations() != 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(sampleCore().shelvesAlive.load(), 0) << "every core object was released";
    EXPECT_EQ(fakeCore().live(), 0u) << "every core buffer was released";
  }
};

TEST_F(GeneratedObjects, MethodsLowerArgumentsAndLiftResults) {
  Shelf shelf("home", nullptr);
  EXPECT_EQ(shelf.name(), "home");
  EXPECT_TRUE(shelf.isEmpty()) << "a non-zero byte reads as true";
  auto id = shelf.put(note("first"));
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(shelf.count(), 1u);
  EXPECT_FALSE(shelf.isEmpty());
  // The core stores the note as sent and keeps the new id beside it, so the two compare equal.
  EXPECT_EQ(*shelf.get(*id), note("first"));
  EXPECT_EQ(shelf.get(7).error(), Failure<SampleError>(SampleError{SampleError::NotFound{}}));
  EXPECT_EQ(shelf.nowMs(), -1) << "no clock given";
  shelf.clear();
  EXPECT_EQ(shelf.count(), 0u);
  // The bytes the core received for the note: id, then the title's count and bytes.
  const auto& bytes = sampleCore().argumentBytes.back();
  ASSERT_GE(bytes.size(), 17u);
  // Skips the 8 bytes of the id, then takes a 4-byte big-endian count of 5 and the five letters: 8
  // + 4 + 5 = 17.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 8, bytes.begin() + 17),
            (std::vector<std::uint8_t>{0, 0, 0, 5, 'f', 'i', 'r', 's', 't'}));
}

TEST_F(GeneratedObjects, DeclaredErrorsAndBadResultsComeBackAsFailures) {
  Shelf shelf = makeShelf("full");
  // The fake shelf holds three notes, so the next put is refused whatever the shelf is called.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(shelf.put(note("n")).has_value());
  EXPECT_EQ(shelf.put(note("n")).error(),
            Failure<SampleError>(SampleError{SampleError::TooMany{3, std::nullopt}}));
  EXPECT_EQ(shelf.child("").error(), Failure<SampleError>(SampleError{SampleError::Failed{"a child needs a name"}}));
  // Id 99 makes the fake core append a stray byte to an otherwise valid note.
  EXPECT_EQ(shelf.get(99).error(), Failure<SampleError>(BindingError::incompleteData()))
      << "a result with bytes left over is a binding failure, not a declared error";
}

TEST_F(GeneratedObjects, CopiesCloneTheHandleAndTheLastOneFreesTheObject) {
  {
    Shelf shelf = makeShelf("a");
    {
      Shelf copy = shelf;
      EXPECT_EQ(copy, shelf);
      Shelf child = *copy.child("b");
      EXPECT_EQ(child.name(), "a/b");
      EXPECT_NE(child, shelf);
      // The original and its child are alive; the copy shares the original's object and adds
      // nothing to the count.
      EXPECT_EQ(sampleCore().shelvesAlive.load(), 2);
    }
    EXPECT_EQ(sampleCore().shelvesAlive.load(), 1) << "the child was released, the copy only dropped a reference";
    EXPECT_EQ(shelf.name(), "a");
  }
  Shelf none;
  EXPECT_EQ(none.handle(), 0u);
}

TEST_F(GeneratedObjects, TheConstructorPassesTheApplicationsClockAsAnOddHandle) {
  auto clock = std::make_shared<FixedClock>(1234);
  std::weak_ptr<FixedClock> watch = clock;
  {
    Shelf shelf("timed", clock);
    // From here the map entry is the one strong reference left, so watch tells when the core lets
    // go.
    clock.reset();
    EXPECT_FALSE(watch.expired()) << "the clock's map entry keeps it alive for the core";
    EXPECT_EQ(shelf.nowMs(), 1234);
  }
  EXPECT_TRUE(watch.expired()) << "the core released its handle when the shelf went";
}

TEST_F(GeneratedObjects, FreeFunctionsAndObjectsFromFutures) {
  EXPECT_EQ(colours(), (std::vector<Colour>{Colour::red, Colour::green, Colour::blue}));
  Note sent = note("echo");
  sent.tags = {"x"};
  EXPECT_EQ(*echoNote(sent), sent);

  Shelf shelf = makeShelf("async");
  auto id = *shelf.put(note("far"));
  EXPECT_EQ(*shelf.fetch(id).wait(), note("far"));
  // The fake core finishes this future with code 1 and a serialized error, which wait() returns as
  // a declared one.
  EXPECT_EQ(shelf.fetch(1000).wait().error(), Failure<SampleError>(SampleError{SampleError::NotFound{}}));
  auto spawned = shelf.spawn("spawned");
  EXPECT_EQ(spawned.wait()->name(), "spawned");
  EXPECT_TRUE(shelf.settle().wait().has_value());
}

TEST_F(GeneratedObjects, CancellingACallFreesItsFuture) {
  Shelf shelf = makeShelf("slow");
  // Note 42 never finishes.
  auto call = shelf.fetch(42);
  // Shows that the call is still open, so the cancelled answer below comes from cancel().
  EXPECT_FALSE(call.waitFor(20ms));
  call.cancel();
  EXPECT_EQ(call.wait().error(), Failure<SampleError>(BindingError::cancelled()));
}

}  // namespace
}  // namespace velmorant::bindings
