/*
 * Checks calls that go from the core into application code, with a fake core behind the generated
 * bindings. A RecordingWatcher is lowered to an odd handle in a map, the core calls it through the
 * function table registered by the start-up check, and the test reads what the watcher recorded or
 * what the table entry reported. A core-made watcher takes the opposite path, through exports on
 * an even handle. The fixture resets the fake runtime before a test and afterwards expects no live
 * shelf or buffer, so a test has to give back what it takes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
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

// The application's Watcher: records what the core told it.
class RecordingWatcher : public Watcher {
 public:
  // Needs no lock: the fake core calls changed() on the thread that called notify, and the test
  // reads the list after notify returned.
  std::vector<Note> changes;
  // Atomic because the test polls it while the callback task writes it.
  std::atomic<bool> stopSeen{false};
  // A promise can be set once, so a watcher serves a single "wait" request; a second one would
  // throw.
  std::promise<void> tokenStarted;

  void changed(Note note) override { changes.push_back(std::move(note)); }
  std::string describe(std::int64_t id, bool flag) override {
    // describe has no declared error, so this exception reaches the core as code 2 with the
    // exception's text.
    if (id < 0) throw std::runtime_error("no such row");
    return "app " + std::to_string(id) + (flag ? " yes" : " no");
  }
  std::expected<Colour, Failure<SampleError>> check(std::string title) override {
    if (title.empty()) return std::unexpected(SampleError{SampleError::Failed{"empty"}});
    // The compared bytes are U+FFFD followed by "(", which is what a title with a broken UTF-8
    // sequence becomes once repaired. Green therefore shows that the repair took place before the
    // call.
    return title == "\xEF\xBF\xBD(" ? Colour::green : Colour::red;
  }
  std::expected<std::string, Failure<SampleError>> token(std::string scope, std::stop_token stop) override {
    if (scope == "denied") return std::unexpected(SampleError{SampleError::NotFound{}});
    // Stays in the loop until a stop is requested, and records that before answering, so the test
    // can tell a dropped task from one that ended by itself.
    if (scope == "wait") {
      tokenStarted.set_value();
      while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
      stopSeen = true;
      return std::unexpected(BindingError::cancelled());
    }
    return "token for " + scope;
  }
  std::expected<void, Failure<SampleError>> flush(std::stop_token) override { return {}; }
  std::expected<void, Failure<SampleError>> delete_(std::int64_t) override { return {}; }
};

Note noteForTest() {
  Note made;
  made.title = "watched";
  made.tags = {"t"};
  return made;
}

class GeneratedCallbacks : public ::testing::Test {
 protected:
  // The core holds an application object only after a call that passed the start-up check,
  // which registered the tables these tests call through.
  void SetUp() override {
    fakeCore().reset();
    ensureStartupCheck();
  }
  void TearDown() override {
    // Continuations may still be running on other threads, so up to 200 × 5 ms = 1 s is allowed
    // for them before the counts are read.
    for (int i = 0; i < 200 && FutureDriver::pendingContinuations() != 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(sampleCore().shelvesAlive.load(), 0);
    EXPECT_EQ(fakeCore().live(), 0u);
  }
};

TEST_F(GeneratedCallbacks, TablesAreRegisteredOnceInNameOrderBeforeTheFirstCall) {
  (void)colours();
  EXPECT_EQ(sampleCore().registered, (std::vector<std::string>{"Clock", "Watcher"}));
  (void)colours();
  EXPECT_EQ(sampleCore().registered.size(), 2u);
}

TEST_F(GeneratedCallbacks, TheCoreCallsTheApplicationsWatcherThroughItsTable) {
  auto watcher = std::make_shared<RecordingWatcher>();
  Shelf shelf = makeShelf("watched");
  ASSERT_TRUE(shelf.setWatcher(watcher).has_value());
  auto id = *shelf.put(noteForTest());
  ASSERT_TRUE(shelf.notify(id).has_value());
  ASSERT_EQ(watcher->changes.size(), 1u);
  EXPECT_EQ(watcher->changes[0], noteForTest());
  // Clearing the watcher makes the shelf release its handle, and with it the map's hold on the
  // object.
  ASSERT_TRUE(shelf.setWatcher(nullptr).has_value());
}

TEST_F(GeneratedCallbacks, EntriesReportResultsDeclaredErrorsFailuresAndStaleHandles) {
  auto watcher = std::make_shared<RecordingWatcher>();
  // Lowering by hand leaves the test as the handle's owner, so it has to be released below.
  std::uint64_t handle = TopLevel<std::shared_ptr<Watcher>>::lower(watcher);
  ASSERT_TRUE(isApplicationHandle(handle));

  struct Case {
    const char* name;
    testing::EntryReport report;
    std::int8_t code;
    std::string text;
  };
  // The entries are called while this array is being built, in the order written; the loop only
  // compares the reports.
  const Case cases[] = {
      {"result", testing::callDescribe(handle, 4, true), 0, "app 4 yes"},
      {"exception", testing::callDescribe(handle, -1, false), 2, "no such row"},
      {"declared error", testing::callCheck(handle, ""), 1, "VelmorantCore.SampleError.Failed(message: \"empty\")"},
      {"repaired argument", testing::callCheck(handle, "\xC3("), 0, "1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.report.code, c.code) << c.name;
    EXPECT_EQ(c.report.text, c.text) << c.name;
  }

  std::uint64_t clone = testing::callClone(handle);
  // Handles advance in steps of two and so stay odd: a watcher lowered as 1 would be cloned as 3.
  // The clone is a map entry of its own, which is why releasing the first handle leaves it usable.
  EXPECT_EQ(clone, handle + 2);
  testing::callRelease(handle);
  EXPECT_EQ(testing::callDescribe(clone, 1, false).text, "app 1 no") << "the clone still holds the object";
  testing::callRelease(clone);
  auto stale = testing::callDescribe(clone, 1, false);
  EXPECT_EQ(stale.code, 2);
  EXPECT_EQ(stale.text, "unexpectedStaleHandle");
}

TEST_F(GeneratedCallbacks, LiftingAnOddHandleTakesItOutOfTheMap) {
  auto watcher = std::make_shared<RecordingWatcher>();
  std::uint64_t handle = TopLevel<std::shared_ptr<Watcher>>::lower(watcher);
  EXPECT_EQ(*TopLevel<std::shared_ptr<Watcher>>::lift(handle), watcher);
  // The first lift removed the entry, so the same number now finds nothing.
  EXPECT_EQ(TopLevel<std::shared_ptr<Watcher>>::lift(handle).error(), BindingError::unexpectedStaleHandle());
}

TEST_F(GeneratedCallbacks, ACoreMadeWatcherIsCalledThroughTheCoreAndGoesBackAsItsOwnHandle) {
  auto core = defaultWatcher();
  auto impl = std::dynamic_pointer_cast<WatcherImpl>(core);
  ASSERT_NE(impl, nullptr);
  EXPECT_FALSE(isApplicationHandle(impl->handle()));
  EXPECT_EQ(core->describe(3, true), "core watcher 3 on");
  EXPECT_EQ(*core->check("x"), Colour::blue);
  EXPECT_EQ(core->check("").error(), Failure<SampleError>(SampleError{SampleError::Failed{"no title"}}));
  // A default-made stop token can never be asked to stop, so this call simply waits for the
  // answer.
  EXPECT_EQ(*core->token("mail", {}), "core token for mail");
  EXPECT_TRUE(core->flush({}).has_value());

  std::uint64_t lowered = TopLevel<std::shared_ptr<Watcher>>::lower(core);
  EXPECT_EQ(lowered, impl->handle()) << "a clone of the core's own object, no map entry";
  EXPECT_EQ(WatcherTraits::handles().get(lowered).error(), BindingError::unexpectedStaleHandle());
  VelmorantCallStatus status{};
  velmorant_callback_impl_free(lowered, &status);  // the clone the core would have released
  // Read before the resets, since impl is gone after them. Both pointers share one instance, so
  // both have to let go before it releases its reference; that release and the free by hand above
  // make 2.
  std::uint64_t handle = impl->handle();
  core.reset();
  impl.reset();
  EXPECT_EQ(fakeCore().implFrees[handle], 2) << "the instance released its reference once";
}

TEST_F(GeneratedCallbacks, ACoreMadeWatchersWaitEndsWhenTheStopTokenFires) {
  auto core = defaultWatcher();
  std::stop_source stop;
  auto answer = std::async(std::launch::async, [&] { return core->token("slow", stop.get_token()); });
  // The fake core leaves the "slow" token unfinished, so the timeout is certain and the stop
  // request is what ends the wait.
  EXPECT_EQ(answer.wait_for(20ms), std::future_status::timeout);
  stop.request_stop();
  EXPECT_EQ(answer.get().error(), Failure<SampleError>(BindingError::cancelled()));
}

TEST_F(GeneratedCallbacks, AnAsynchronousCallbackAnswersTheCoresFuture) {
  auto watcher = std::make_shared<RecordingWatcher>();
  Shelf shelf = makeShelf("tokens");
  ASSERT_TRUE(shelf.setWatcher(watcher).has_value());
  // The answer travels from the watcher's task through tokenCompleted into the core future that
  // wait() is watching.
  EXPECT_EQ(*shelf.askToken("mail").wait(), "token for mail");
  EXPECT_EQ(shelf.askToken("denied").wait().error(), Failure<SampleError>(SampleError{SampleError::NotFound{}}));
  ASSERT_TRUE(shelf.setWatcher(nullptr).has_value());
}

TEST_F(GeneratedCallbacks, CancellingTheApplicationsCallStopsTheCallbackTaskItWaitsFor) {
  auto watcher = std::make_shared<RecordingWatcher>();
  Shelf shelf = makeShelf("tokens");
  ASSERT_TRUE(shelf.setWatcher(watcher).has_value());
  {
    auto call = shelf.askToken("wait");
    // Cancelling before the callback has begun would test something else; this wait makes sure the
    // task is running token().
    watcher->tokenStarted.get_future().wait();
    call.cancel();
    EXPECT_EQ(call.wait().error(), Failure<SampleError>(BindingError::cancelled()));
  }
  // The stop reaches the task on its own thread after the call has already answered, so up to 500
  // × 2 ms = 1 s is allowed.
  for (int i = 0; i < 500 && !watcher->stopSeen; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(watcher->stopSeen.load()) << "freeing the core future dropped the task, which saw its stop token";
  // The task's late completion reaches a future the core has already let go; nothing breaks.
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(shelf.setWatcher(nullptr).has_value());
}

}  // namespace
}  // namespace velmorant::bindings
