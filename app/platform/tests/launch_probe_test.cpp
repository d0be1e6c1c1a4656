#include "velmorant/platform/launch_probe.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <sstream>

#include "support/qt_app.hpp"

namespace velmorant::platform {
namespace {

namespace fs = std::filesystem;

// A probe whose clocks are fixed: the process started at 1000 s; "now" starts at 2000 s and
// advances by 0.5 s at each read.
struct ProbeRun {
  std::vector<std::string> printed;
  int terminated = 0;
  double clock = 2000.0;
  double processStart = 1000.0;

  LaunchProbe::Options options(bool perf, std::chrono::milliseconds fallback = std::chrono::milliseconds(300)) {
    LaunchProbe::Options o;
    o.perfMode = perf;
    o.processStartTime = [this] { return processStart; };
    o.now = [this] { return clock += 0.5; };
    o.print = [this](const std::string& line) { printed.push_back(line); };
    o.terminate = [this] { ++terminated; };
    o.fallback = fallback;
    return o;
  }
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LaunchProbe, AFrameSeenPrintsEightSortedKeysAndEndsTheProcess) {
  testing::app();
  const fs::path trace = fs::temp_directory_path() / ("velmorant-launch-" + std::to_string(::getpid()) + ".json");
  openTrace(trace.string());
  ProbeRun run;
  // A fallback far away: the frame must win, however loaded the machine.
  LaunchProbe probe(run.options(true, std::chrono::seconds(60)));
  probe.mark("did_finish_launching");  // before start: kept
  probe.start();
  probe.mark("core_ready");
  probe.mark("window_shown");
  probe.mark("window_shown");  // the later value wins
  QWidget window;
  window.resize(200, 100);
  window.show();
  probe.observeFirstFrame(&window);
  testing::runUntil([&] { return run.terminated > 0; }, 60000);
  closeTrace();
  ASSERT_EQ(run.terminated, 1);
  ASSERT_EQ(run.printed.size(), 1u);
  const std::string& line = run.printed[0];
  const auto json = nlohmann::json::parse(line);
  EXPECT_EQ(json.size(), 8u) << line;
  EXPECT_EQ(json.at("mark_window_shown_ms"), (2002.5 - 1000.0) * 1000.0) << line;
  EXPECT_EQ(json.at("mark_did_finish_launching_ms"), (2000.5 - 1000.0) * 1000.0);
  EXPECT_EQ(json.at("process_start_to_main_ms"), (2001.0 - 1000.0) * 1000.0);
  EXPECT_EQ(json.at("launch_to_first_commit_ms"), (2003.0 - 1000.0) * 1000.0);
  EXPECT_EQ(json.at("main_to_first_frame_ms"), (2003.5 - 2001.0) * 1000.0);
  EXPECT_EQ(json.at("launch_to_first_frame_ms"), (2003.5 - 1000.0) * 1000.0);
  EXPECT_EQ(json.at("first_frame_at_s"), 2003.5);
  // Sorted keys: the marks stand between main_to_first_frame_ms and process_start_to_main_ms.
  std::vector<std::string> inLine;
  for (const auto& [key, value] : json.items()) inLine.push_back(key);
  std::sort(inLine.begin(), inLine.end(), [&](const auto& a, const auto& b) {
    return line.find('"' + a + '"') < line.find('"' + b + '"');
  });
  EXPECT_EQ(inLine, (std::vector<std::string>{"first_frame_at_s", "launch_to_first_commit_ms", "launch_to_first_frame_ms",
                                               "main_to_first_frame_ms", "mark_core_ready_ms",
                                               "mark_did_finish_launching_ms", "mark_window_shown_ms",
                                               "process_start_to_main_ms"}));
  EXPECT_EQ(line.find(' '), std::string::npos) << "compact";

  const std::string events = slurp(trace);
  fs::remove(trace);
  EXPECT_NE(events.find("\"FirstCommit\""), std::string::npos);
  EXPECT_NE(events.find("\"FirstFrame\""), std::string::npos);

  probe.report(false);
  probe.report(true);
  EXPECT_EQ(run.printed.size(), 1u) << "a second report changes nothing";
  EXPECT_EQ(run.terminated, 1);
}

TEST(LaunchProbe, TheFallbackReportsWithoutFrameKeysWhenNoFrameComes) {
  testing::app();
  ProbeRun run;
  LaunchProbe probe(run.options(true));
  probe.start();
  QWidget hidden;  // never shown: never draws
  probe.observeFirstFrame(&hidden);
  testing::runUntil([&] { return run.terminated > 0; });
  ASSERT_EQ(run.printed.size(), 1u);
  const auto json = nlohmann::json::parse(run.printed[0]);
  EXPECT_TRUE(json.contains("launch_to_first_commit_ms"));
  EXPECT_TRUE(json.contains("process_start_to_main_ms"));
  EXPECT_FALSE(json.contains("launch_to_first_frame_ms"));
  EXPECT_FALSE(json.contains("main_to_first_frame_ms"));
  EXPECT_EQ(json.size(), 2u);
}

TEST(LaunchProbe, IgnoredBeforeStartAndSilentOutsidePerfMode) {
  testing::app();
  {
    ProbeRun run;
    LaunchProbe probe(run.options(true));
    QWidget window;
    window.show();
    probe.observeFirstFrame(&window);  // before start: nothing at all
    probe.report(true);
    testing::drain(500);
    EXPECT_TRUE(run.printed.empty());
    EXPECT_EQ(run.terminated, 0);
    EXPECT_FALSE(probe.reported());
  }
  {
    ProbeRun run;
    LaunchProbe probe(run.options(false));
    probe.start();
    QWidget window;
    window.show();
    probe.observeFirstFrame(&window);
    testing::runUntil([&] { return probe.reported(); });
    EXPECT_TRUE(probe.reported());
    EXPECT_TRUE(run.printed.empty());
    EXPECT_EQ(run.terminated, 0) << "an ordinary launch goes on";
  }
}

// The process's start is a parse of /proc/self/stat: an ordinary launch never reads it, and a
// measured one reads it once, for its report.
TEST(LaunchProbe, TheProcessStartIsReadOnlyForTheReport) {
  testing::app();
  for (const bool perf : {false, true}) {
    SCOPED_TRACE(perf ? "perf mode" : "ordinary launch");
    ProbeRun run;
    int asked = 0;
    LaunchProbe::Options options = run.options(perf);
    options.processStartTime = [&] {
      ++asked;
      return run.processStart;
    };
    LaunchProbe probe(options);
    probe.mark("did_finish_launching");
    probe.start();
    probe.mark("core_ready");
    probe.mark("window_shown");
    EXPECT_EQ(asked, 0) << "read while marking";
    probe.report(false);
    EXPECT_EQ(asked, perf ? 1 : 0);
    EXPECT_EQ(run.printed.size(), perf ? 1u : 0u);
  }
}

TEST(LaunchProbe, ATimeWithoutJsonFormPrintsNothingButStillEnds) {
  testing::app();
  ProbeRun run;
  run.processStart = std::numeric_limits<double>::quiet_NaN();
  LaunchProbe probe(run.options(true));
  probe.start();
  QWidget hidden;
  probe.observeFirstFrame(&hidden);
  testing::runUntil([&] { return run.terminated > 0; });
  EXPECT_TRUE(run.printed.empty());
  EXPECT_EQ(run.terminated, 1);
}

TEST(LaunchProbe, PerfModeOnlyForExactlyOne) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  const Case cases[] = {{"1", true}, {"true", false}, {" 1", false}, {"01", false}, {"", false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    Environment env;
    if (c.value) env["VELMORANT_PERF_LAUNCH"] = *c.value;
    EXPECT_EQ(LaunchProbe::perfModeFrom(env), c.on) << c.value.value_or("(absent)");
  }
}

TEST(LaunchProbe, StartTimeComesFromTheProcessRecord) {
  struct Case {
    std::string stat;
    std::optional<unsigned long long> ticks;
  };
  const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 123456 19 20";
  const Case cases[] = {
      {"42 (velmorant)" + tail, 123456},
      {"42 (a b) c (d))" + tail, 123456},
      {"42 (x) S 1 2", std::nullopt},
      {"", std::nullopt},
      {"42 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 -5 19", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(LaunchProbe::startTicks(c.stat), c.ticks) << c.stat;
  const double start = LaunchProbe::processStartTime();
  const double now = LaunchProbe::wallClock();
  EXPECT_GT(start, now - 600.0);
  EXPECT_LE(start, now + 1.0);
}

}  // namespace
}  // namespace velmorant::platform
