// The thread list as the user meets it (offscreen): one drawn row configured and painted (goal
// under 0.2 ms), a viewport of 30 rows painted (under 5 ms), a change of 64 indices and a reset
// applied to a 100,000-row list (under 5 ms and 10 ms), and paging through 100,000 rows with the
// time of every frame (p50, p99, max; goal max under 16 ms) and the pages fetched.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>


#include "list/support/fake_list.hpp"
#include "velmorant/shell/list/list_table_view.hpp"
#include "velmorant/shell/list/list_view_controller.hpp"
#include "velmorant/shell/list/message_row_view.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace velmorant;
using shell::list::ListViewController;
using shell::list::testing::ListFixture;

void percentiles(benchmark::State& state, std::vector<double> times) {
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  const auto at = [&](double share) { return times[static_cast<std::size_t>(share * static_cast<double>(times.size() - 1))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = times.back();
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The processor time this thread has used, in milliseconds: against the wall time it tells the
// frame's own work from its wait for a processor on a loaded machine.
double threadCpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void BM_RowConfigureAndPaint(benchmark::State& state) {
  QImage image(800, shell::Theme::rowHeight(), QImage::Format_ARGB32_Premultiplied);
  shell::list::MessageRowView row;
  std::int64_t thread = 0;
  const std::int64_t now = 1'765'000'000'000;
  for (auto _ : state) {
    row.configure(shell::list::testing::FakeList::rowFor(1000 + (thread++ % 500)),
                  shell::list::RowState{.isCursor = thread % 30 == 0, .showsChip = true}, now);
    QPainter painter(&image);
    row.paint(painter, QRectF(0, 0, 800, image.height()));
  }
}
BENCHMARK(BM_RowConfigureAndPaint)->Unit(benchmark::kMicrosecond);

// A list whose viewport holds 30 rows.
struct ShownList {
  explicit ShownList(std::int64_t rows) : fixture(rows) {
    list.resize(900, ListViewController::kTopBarHeight + 30 * shell::Theme::rowHeight());
    list.setModel(fixture.model);
    list.show();
    QApplication::processEvents();
  }
  ListFixture fixture;
  ListViewController list;
};

void BM_Viewport30Rows(benchmark::State& state) {
  ShownList shown(1'000);
  auto* viewport = shown.list.table()->viewport();
  for (auto _ : state) viewport->repaint();
  state.counters["rows"] = static_cast<double>(viewport->height() / shell::Theme::rowHeight());
}
BENCHMARK(BM_Viewport30Rows)->Unit(benchmark::kMillisecond);

// 32 removals and 32 insertions at the same indices (the list keeps its length), then painted.
void BM_Apply64IndexChange100k(benchmark::State& state) {
  ShownList shown(100'000);
  shown.list.moveCursor(5);
  std::vector<std::uint32_t> indices(32);
  for (std::uint32_t i = 0; i < 32; ++i) indices[i] = 3 + 2 * i;
  for (auto _ : state) {
    shown.fixture.change(false, indices, indices);
    shown.list.table()->viewport()->repaint();
  }
}
BENCHMARK(BM_Apply64IndexChange100k)->Unit(benchmark::kMillisecond);

void BM_ApplyReset100k(benchmark::State& state) {
  ShownList shown(100'000);
  shown.list.moveCursor(5);
  for (auto _ : state) {
    shown.fixture.change(true, {}, {});
    shown.list.table()->viewport()->repaint();
  }
}
BENCHMARK(BM_ApplyReset100k)->Unit(benchmark::kMillisecond);

// Top to bottom a viewport at a time, each frame the scroll and the painting. With argument 0 the
// frames follow each other with no event loop between them (nothing is prepared ahead); with 1 the
// event loop turns between frames until the table has prepared the next screen, as it does between
// the frames of a real scroll, and that work is timed apart (between_*).
void BM_Paging100k(benchmark::State& state) {
  const bool eventLoop = state.range(0) != 0;
  ShownList shown(100'000);
  auto* table = shown.list.table();
  QScrollBar* bar = table->verticalScrollBar();
  std::vector<double> frames;
  std::vector<double> frameCpu;
  std::vector<double> between;
  std::int64_t pages = 0;
  for (auto _ : state) {
    bar->setValue(0);
    QApplication::processEvents();
    const std::int64_t before = shown.fixture.list->pagesFetched;
    while (true) {
      const auto start = Clock::now();
      const double cpu = threadCpuMilliseconds();
      bar->setValue(bar->value() + table->viewport()->height());
      table->viewport()->repaint();
      frames.push_back(millisecondsSince(start));
      frameCpu.push_back(threadCpuMilliseconds() - cpu);
      if (eventLoop) {
        const auto idle = Clock::now();
        for (int turn = 0; turn < 100 && table->preparing(); ++turn) QApplication::processEvents();
        between.push_back(millisecondsSince(idle));
      }
      if (bar->value() >= bar->maximum()) break;
    }
    pages = shown.fixture.list->pagesFetched - before;
  }
  percentiles(state, frames);
  std::sort(frameCpu.begin(), frameCpu.end());
  if (!frameCpu.empty()) {
    state.counters["cpu_p50_ms"] = frameCpu[frameCpu.size() / 2];
    state.counters["cpu_p99_ms"] = frameCpu[frameCpu.size() * 99 / 100];
    state.counters["cpu_max_ms"] = frameCpu.back();
  }
  if (!between.empty()) {
    std::sort(between.begin(), between.end());
    state.counters["between_p50_ms"] = between[between.size() / 2];
    state.counters["between_max_ms"] = between.back();
  }
  state.counters["frames"] = static_cast<double>(frames.size()) / static_cast<double>(state.iterations());
  state.counters["pages_fetched"] = static_cast<double>(pages);
}
BENCHMARK(BM_Paging100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
