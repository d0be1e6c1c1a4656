// The palette and the settings window as the user meets them: the command palette refiltered
// and drawn for every letter typed (the goal is p99 under 2 ms), and the settings window built
// and shown for the first time over a core with accounts (under 200 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <velmorant/platform/system_wall_clock.hpp>
#include <velmorant/platform/user_defaults.hpp>

#include "velmorant/shell/commands/command_registry.hpp"
#include "velmorant/shell/palette/palette_view.hpp"
#include "velmorant/shell/settings/accounts_pane.hpp"
#include "velmorant/shell/settings/general_pane.hpp"
#include "velmorant/shell/settings/intelligence_pane.hpp"
#include "velmorant/shell/settings/labels_pane.hpp"
#include "velmorant/shell/session/login_item.hpp"
#include "velmorant/shell/settings/settings_window.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace velmorant;

// Percentiles of the times taken, in milliseconds, as counters of the run.
void percentiles(benchmark::State& state, std::vector<double> times, const std::string& prefix = "") {
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  const auto at = [&](double share) { return times[static_cast<std::size_t>(share * static_cast<double>(times.size() - 1))]; };
  state.counters[prefix + "p50_ms"] = at(0.50);
  state.counters[prefix + "p99_ms"] = at(0.99);
  state.counters[prefix + "max_ms"] = times.back();
}

// The calling thread's processor time, which a loaded machine does not stretch.
double threadCpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One keystroke: the field's new text, the refilter (model, rows, key caps) and the panel drawn
// again (what changes on screen: the dimmed window around it stays as it was).
void BM_PaletteRefilterPerKeystroke(benchmark::State& state) {
  QWidget window;
  window.resize(1200, 800);
  auto* palette = new shell::PaletteView(shell::PaletteModel(shell::CommandRegistry::fromCore()), &window);
  palette->setGeometry(window.rect());
  palette->reason = [](bindings::CommandId) { return std::nullopt; };
  palette->onSearch = [](const std::string&) {};
  window.show();
  palette->showCommands("", "2 threads in Inbox", true);
  QImage canvas(palette->panel()->size() + QSize(0, 400), QImage::Format_ARGB32_Premultiplied);
  std::vector<std::string> typed;
  for (const std::string word : {"archive", "move to fol", "snz", "go to inb", "reply all", "xq"}) {
    for (std::size_t length = 0; length <= word.size(); ++length) typed.push_back(word.substr(0, length));
  }
  std::vector<double> times;
  std::vector<double> cpu;
  std::size_t i = 0;
  for (auto _ : state) {
    const QString text = QString::fromStdString(typed[i++ % typed.size()]);
    const auto start = Clock::now();
    const double cpuStart = threadCpuMilliseconds();
    palette->field()->setText(text);
    palette->refilter();
    QPainter painter(&canvas);
    palette->panel()->render(&painter);
    painter.end();
    times.push_back(millisecondsSince(start));
    cpu.push_back(threadCpuMilliseconds() - cpuStart);
  }
  percentiles(state, std::move(times));
  percentiles(state, std::move(cpu), "cpu_");
}
BENCHMARK(BM_PaletteRefilterPerKeystroke)->Unit(benchmark::kMicrosecond);

// The settings window made and shown the first time: four panes read from a core with three
// demo accounts, the window laid out and drawn.
void BM_SettingsWindowFirstShow(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / ("velmorant-settings-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  {
    const bindings::Core core(bindings::CoreConfig{folder.string()}, std::make_shared<platform::SystemWallClock>(),
                              nullptr, nullptr, nullptr, nullptr);
    for (std::uint64_t seed = 1; seed <= 3; ++seed) (void)core.addDemoAccount(seed, 50);
    auto defaults = std::make_shared<platform::UserDefaults>(folder / "velmorant.conf");
    auto login = std::make_shared<shell::AutostartLoginItem>(folder / "autostart", "co.tevrin.velmorant", "/usr/bin/velmorant");
    std::vector<double> times;
    for (auto _ : state) {
      const auto start = Clock::now();
      auto window = std::make_unique<shell::SettingsWindow>(
          new shell::GeneralPane(login, defaults), new shell::AccountsPane(core), new shell::LabelsPane(core),
          new shell::IntelligencePane(defaults));
      window->show(shell::SettingsWindow::Pane::general, std::nullopt);
      QImage canvas(window->size(), QImage::Format_ARGB32_Premultiplied);
      QPainter painter(&canvas);
      window->render(&painter);
      painter.end();
      times.push_back(millisecondsSince(start));
      state.PauseTiming();
      window.reset();
      QCoreApplication::processEvents();
      state.ResumeTiming();
    }
    percentiles(state, std::move(times));
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
BENCHMARK(BM_SettingsWindowFirstShow)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
