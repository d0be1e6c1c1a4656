#include "velmorant/shell/session/termination_signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include "support/qt_app.hpp"

namespace velmorant::shell {
namespace {

using platform::testing::runUntil;

bool byDefault(int number) {
  struct sigaction now {};
  ::sigaction(number, nullptr, &now);
  return now.sa_handler == SIG_DFL;
}

TEST(TerminationSignals, EachSignalAsksToQuitOnceOnTheEventLoopAndTheNextOneEndsTheProcess) {
  platform::testing::app();
  for (int number : {SIGTERM, SIGINT, SIGHUP}) {
    int quits = 0;
    TerminationSignals watch([&] { ++quits; });
    ASSERT_TRUE(watch.installed()) << number;
    EXPECT_FALSE(byDefault(number)) << number;
    ASSERT_EQ(::raise(number), 0);
    EXPECT_EQ(quits, 0) << "not inside the handler";
    ASSERT_TRUE(runUntil([&] { return quits == 1; })) << number;
    // A second signal would end the process: every one of them is back to its default.
    for (int each : {SIGTERM, SIGINT, SIGHUP}) EXPECT_TRUE(byDefault(each)) << number << " then " << each;
  }
}

TEST(TerminationSignals, OnlyOneAtATimeAndTheDefaultsComeBackWhenItGoes) {
  platform::testing::app();
  {
    TerminationSignals first([] {});
    TerminationSignals second([] {});
    EXPECT_TRUE(first.installed());
    EXPECT_FALSE(second.installed());
    EXPECT_FALSE(byDefault(SIGTERM));
  }
  for (int each : {SIGTERM, SIGINT, SIGHUP}) EXPECT_TRUE(byDefault(each)) << each;
}

}  // namespace
}  // namespace velmorant::shell
