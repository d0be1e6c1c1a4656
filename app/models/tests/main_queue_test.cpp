// The main queue over Qt's event loop: work posted from any thread runs on the application's
// thread, delayed work after its delay. The tests share the program's one application object: a
// second one made here would leave no application behind it for the tests that run later.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <thread>
#include <vector>

#include "support/gui_application.hpp"
#include "velmorant/models/main_queue.hpp"

namespace velmorant::models {
namespace {

using namespace std::chrono_literals;

TEST(QtMainQueue, RunsPostedWorkOnTheApplicationsThreadInOrder) {
  testing::ensureGuiApplication();
  auto queue = qtMainQueue();
  EXPECT_TRUE(queue->isMainThread());

  std::vector<int> ran;
  bool onMain = true;
  bool postedOffMainRanOnMain = false;
  std::thread([&] {
    onMain = queue->isMainThread();
    queue->post([&] { postedOffMainRanOnMain = queue->isMainThread(); });
  }).join();
  EXPECT_FALSE(onMain);
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration waited{};
  queue->postAfter(30ms, [&] {
    waited = std::chrono::steady_clock::now() - start;
    ran.push_back(3);
    QCoreApplication::quit();
  });
  queue->post([&] { ran.push_back(1); });
  queue->post([&] { ran.push_back(2); });
  EXPECT_TRUE(ran.empty()) << "nothing runs inside post";
  QCoreApplication::exec();
  EXPECT_TRUE(postedOffMainRanOnMain);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_GE(waited, 30ms);
}

TEST(QtMainQueueDeathTest, MainThreadWorkOffTheMainThreadStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::ensureGuiApplication();
  auto queue = qtMainQueue();
  requireMainThread(*queue, "here");
  EXPECT_DEATH(std::thread([&] { requireMainThread(*queue, "list work"); }).join(),
               "list work ran off the main thread");
}

}  // namespace
}  // namespace velmorant::models
