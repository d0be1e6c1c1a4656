#include "velmorant/shell/session/quit_wait.hpp"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "support/qt_app.hpp"

namespace velmorant::shell {
namespace {

using namespace std::chrono_literals;
using platform::testing::runUntil;


TEST(QuitWait, QuitsAtOnceWhenNothingIsBeingSent) {
  const struct {
    const char* name;
    QuitWait::ReadPending reader;
  } cases[] = {
      {"no core", nullptr},
      {"nothing pending", [] { return std::expected<std::uint32_t, std::string>(0u); }},
      {"reading fails", [] { return std::expected<std::uint32_t, std::string>(std::unexpected("closed")); }},
  };
  for (const auto& c : cases) {
    int done = 0;
    QuitWait wait(c.reader, [&] { ++done; });
    wait.start();
    EXPECT_EQ(done, 1) << c.name;  // decided within start: no turn of the loop
    EXPECT_LE(wait.readings(), 1) << c.name;
  }
}

TEST(QuitWait, WaitsForSendsToFinish) {
  platform::testing::app();
  int pending = 3;
  int done = 0;
  QuitWait wait([&] { return std::expected<std::uint32_t, std::string>(static_cast<std::uint32_t>(pending--)); },
                [&] { ++done; }, 5s, 10ms);
  wait.start();
  EXPECT_EQ(done, 0);
  ASSERT_TRUE(runUntil([&] { return done > 0; }));
  EXPECT_EQ(wait.readings(), 4);  // 3, 2, 1, 0
  platform::testing::drain();
  EXPECT_EQ(done, 1);
}

TEST(QuitWait, GivesUpAtTheDeadline) {
  platform::testing::app();
  int done = 0;
  QuitWait wait([] { return std::expected<std::uint32_t, std::string>(2u); }, [&] { ++done; }, 300ms, 20ms);
  QElapsedTimer timer;
  timer.start();
  wait.start();
  ASSERT_TRUE(runUntil([&] { return done > 0; }));
  EXPECT_GE(timer.elapsed(), 300);
  EXPECT_GE(wait.readings(), 2);   // read again meanwhile
  EXPECT_LE(wait.readings(), 17);  // never more often than the interval
}

}  // namespace
}  // namespace velmorant::shell
