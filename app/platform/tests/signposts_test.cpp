/*
 * Checks that intervals and instants reach the trace file as well-formed JSON events, and that
 * wall-clock milliseconds round correctly. One test runs a separate program that writes the trace;
 * the others call openTrace, drive the signposts in this process, call closeTrace and only then
 * read the file back. The open trace is shared by the whole process, so each test that opens one
 * closes it again. Helpers parse the file, pair begins with ends and count events by phase and
 * name.
 */
#include "velmorant/platform/signposts.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>
#include <vector>

#include "velmorant/platform/ai_signpost_trace.hpp"
#include "velmorant/platform/signpost_ports.hpp"
#include "velmorant/platform/system_wall_clock.hpp"

namespace velmorant::platform {
namespace {

namespace fs = std::filesystem;

// The process id keeps test runs going on at the same time apart: "velmorant-ai" in process 4120
// becomes velmorant-ai-4120.json. Within one process the same name gives the same path, so the
// tests remove the file once it is read.
fs::path tempFile(const char* name) {
  return fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()) + ".json");
}

nlohmann::json readTrace(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());  // throws (fails the test) on a malformed file
}

// Every "B" has an "E" on the same lane, innermost first; no "E" stands alone.
void expectMatched(const nlohmann::json& events) {
  // One stack per lane, because intervals on different lanes may overlap freely while those on one
  // lane must nest. B a, B b, E b, E a passes; B a, B b, E a fails on the name.
  std::map<std::uint64_t, std::vector<std::string>> open;
  for (const auto& e : events) {
    const auto lane = e.at("tid").get<std::uint64_t>();
    const auto phase = e.at("ph").get<std::string>();
    if (phase == "B") open[lane].push_back(e.at("name").get<std::string>());
    if (phase == "E") {
      // This assertion returns from the helper alone, not from the calling test; it keeps back()
      // and pop_back() off an empty vector.
      ASSERT_FALSE(open[lane].empty()) << e.dump();
      EXPECT_EQ(open[lane].back(), e.at("name").get<std::string>()) << e.dump();
      open[lane].pop_back();
    }
  }
  for (const auto& [lane, names] : open) EXPECT_TRUE(names.empty()) << "lane " << lane << " left " << names.size();
}

int count(const nlohmann::json& events, const std::string& phase, const std::string& name) {
  int n = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (const auto& e : events) n += e.at("ph") == phase && e.at("name") == name;
  return n;
}

// Runs the trace program in a child, so the changed environment never touches the test process.
// Gives its exit code, 127 when the program could not be started, or -1 when it did not exit
// normally, for example when a signal ended it.
int runTraceProgram(const fs::path& trace, const char* how) {
  const pid_t child = ::fork();
  if (child == 0) {
    // An empty path removes the variable, so a value inherited from the test's own environment
    // can't switch tracing on in the child.
    if (trace.empty()) {
      ::unsetenv("VELMORANT_TRACE");
    } else {
      ::setenv("VELMORANT_TRACE", trace.c_str(), 1);
    }
    ::execl(VELMORANT_TRACE_RUN, VELMORANT_TRACE_RUN, how, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Signposts, ARunsTraceFileParsesWithEveryBeginMatched) {
  // The argument picks how the program ends; both ways must leave a complete, parseable file with
  // the same counts.
  for (const char* how : {"exit", "quick"}) {
    const fs::path trace = tempFile("velmorant-trace");
    ASSERT_EQ(runTraceProgram(trace, how), 0) << how;
    const auto events = readTrace(trace);
    fs::remove(trace);
    ASSERT_TRUE(events.is_array()) << how;
    expectMatched(events);
    EXPECT_EQ(count(events, "B", "Command"), 200) << how;
    EXPECT_EQ(count(events, "B", "RenderBody"), 200) << how;
    EXPECT_EQ(count(events, "i", "FirstCommit"), 1) << how;
    EXPECT_EQ(count(events, "B", "AIBatch"), 3) << how;
    EXPECT_EQ(count(events, "E", "AIBatch"), 3) << how;
    EXPECT_EQ(count(events, "E", "Search"), 1) << how;
    for (const auto& e : events) {
      if (e.at("name") == "CoreInit" && e.at("ph") == "B") {
        // The quote and the newline must come back unchanged, which shows that messages are
        // escaped when written as JSON.
        EXPECT_EQ(e.at("args").at("message"), "data \"dir\"\n");
      }
      if (e.at("name") == "AIBatch" && e.at("ph") == "B") {
        EXPECT_EQ(e.at("cat"), "AI");
        EXPECT_TRUE(e.at("args").at("message").get<std::string>().starts_with("lane "));
      }
    }
  }
}

TEST(AISignpostTrace, BatchStartsAndEndsBecomeOneIntervalEach) {
  struct Case {
    const char* name;
    const char* calls;  // s = batchStart, e = batchEnd
    int begins;
    int ends;
    bool openAfter;
  };
  const Case cases[] = {
      {"end without a start does nothing", "e", 0, 0, false},
      {"two ends after one start end it once", "see", 1, 1, false},
      {"a second start leaves only the second open", "ss", 2, 1, true},
      {"start, end, start, end", "sese", 2, 2, false},
  };
  for (const auto& c : cases) {
    const fs::path trace = tempFile("velmorant-ai");
    // The trace is opened anew for each case, so the counts below cover that case's calls alone.
    openTrace(trace.string());
    {
      AISignpostTrace ai;
      for (const char* call = c.calls; *call; ++call) {
        if (*call == 's') ai.batchStart(1, 5);
        // The end passes other numbers than the start, and the expected counts hold all the same:
        // an end closes whichever batch is open.
        if (*call == 'e') ai.batchEnd(9, 9);
      }
      EXPECT_EQ(ai.isOpen(), c.openAfter) << c.name;
    }
    closeTrace();
    const auto events = readTrace(trace);
    fs::remove(trace);
    // Closing the file ends the interval still open; count the ends before that one.
    const int closedAtExit = c.openAfter ? 1 : 0;
    EXPECT_EQ(count(events, "B", "AIBatch"), c.begins) << c.name;
    // For "ss" the file holds two ends: the second start ends the first batch and closing the file
    // ends the second. Taking away the latter leaves the 1 in the table.
    EXPECT_EQ(count(events, "E", "AIBatch") - closedAtExit, c.ends) << c.name;
    expectMatched(events);
  }
}

// The end messages of one interval name, in the file's order.
std::vector<std::string> endMessages(const nlohmann::json& events, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    // An end without args or without a message adds an empty string instead of throwing, so the
    // result has one entry per end.
    if (e.at("ph") == "E" && e.at("name") == name) out.push_back(e.value("args", nlohmann::json::object()).value("message", ""));
  }
  return out;
}

TEST(SignpostPorts, SearchIntervalsEndByNumberOnce) {
  const fs::path trace = tempFile("velmorant-search");
  openTrace(trace.string());
  {
    const auto search = searchSignposts();
    const auto first = search->begin();
    const auto second = search->begin();
    EXPECT_NE(first, second);
    search->end(first, "superseded");
    search->end(first, "ok");  // already ended: nothing
    // Neither begin returned this number, so it must not close the second search, which is still
    // open here.
    search->end(second + 100, "ok");  // never begun: nothing
    search->end(second, "ok");
  }
  closeTrace();
  const auto events = readTrace(trace);
  fs::remove(trace);
  EXPECT_EQ(count(events, "B", "Search"), 2);
  // Exactly two messages also proves that the repeated end of the first search wrote nothing and
  // did not replace "superseded".
  EXPECT_EQ(endMessages(events, "Search"), (std::vector<std::string>{"superseded", "ok"}));
  for (const auto& e : events) {
    if (e.at("name") == "Search") {
      EXPECT_EQ(e.at("cat"), Signposts::interaction().category()) << e.dump();
    }
  }
  expectMatched(events);
}

TEST(SignpostPorts, RenderHooksBeginAndEndOneIntervalPerRender) {
  const fs::path trace = tempFile("velmorant-render");
  openTrace(trace.string());
  std::vector<std::string> seenBefore;
  std::function<void()> started = [&] { seenBefore.push_back("started"); };
  std::function<void(const QString&)> ended = [&](const QString& how) { seenBefore.push_back(how.toStdString()); };
  // Replaces both hooks in place with ones that trace and then still reach the earlier callables,
  // so the calls below go through the tracing.
  traceRenderBodies(started, ended);
  // As a web view calls them: a render superseded by the next, which ends; an end without a
  // render changes nothing.
  started();
  ended(QStringLiteral("superseded"));
  started();
  ended(QStringLiteral("ok"));
  ended(QStringLiteral("failed"));
  started();
  started();  // a start while one is open ends the open one first
  ended(QStringLiteral("failed"));
  closeTrace();
  const auto events = readTrace(trace);
  fs::remove(trace);
  EXPECT_EQ(count(events, "B", "RenderBody"), 4);
  // The second "superseded" comes from the start made while a render was open, not from a call to
  // ended. The "failed" sent with no render open is missing.
  EXPECT_EQ(endMessages(events, "RenderBody"), (std::vector<std::string>{"superseded", "ok", "superseded", "failed"}));
  expectMatched(events);
  // The earlier hooks see just the eight calls made above: the stray "failed" reaches them, while
  // the end implied by the double start does not.
  EXPECT_EQ(seenBefore, (std::vector<std::string>{"started", "superseded", "started", "ok", "failed", "started",
                                                  "started", "failed"}))
      << "the hooks set before still run";
}

TEST(AISignpostTrace, WorksWithTracingOff) {
  // Makes sure no trace is open, whatever ran before in this process.
  closeTrace();
  AISignpostTrace ai;
  ai.batchStart(1, 2);
  EXPECT_TRUE(ai.isOpen());
  ai.batchEnd(1, 2);
  EXPECT_FALSE(ai.isOpen());
  EXPECT_FALSE(Signposter::enabled());
  // An id of 0 is what a begin returns when nothing is being traced.
  EXPECT_EQ(Signposts::launch().beginInterval(Signposts::Name::Launch).id, 0u);
}

TEST(SystemWallClock, MillisecondsRoundHalvesAwayFromZero) {
  using std::chrono::nanoseconds;
  using Time = std::chrono::system_clock::time_point;
  struct Case {
    std::int64_t ns;
    std::int64_t ms;
  };
  // 250.5 ms past the second becomes 251, and one nanosecond less than half stays at 250. Before
  // the epoch, -1.5 ms becomes -2, where truncation would give -1 and rounding halves up would
  // give -1 too.
  const Case cases[] = {
      {1'700'000'000'250'000'000, 1'700'000'000'250},
      {1'700'000'000'250'499'999, 1'700'000'000'250},
      {1'700'000'000'250'500'000, 1'700'000'000'251},
      {0, 0},
      {-1'500'000, -2},
      {-1'499'999, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SystemWallClock::millisecondsOf(Time(std::chrono::duration_cast<Time::duration>(nanoseconds(c.ns)))),
              c.ms)
        << c.ns;
  const auto now = SystemWallClock().nowMs();
  // The two clock readings happen at different moments, hence a tolerance of five seconds instead
  // of equality.
  EXPECT_NEAR(static_cast<double>(now),
              static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count()),
              5000.0);
}

}  // namespace
}  // namespace velmorant::platform
