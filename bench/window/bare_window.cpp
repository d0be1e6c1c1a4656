// The yardstick for the program's launch: a bare Qt Widgets window showing a list of 50 rows, and
// nothing else. It times itself as `velmorant` does with VELMORANT_PERF_LAUNCH=1 (the launch
// probe): from the process start (read from /proc/self/stat) to the window's first frame, which is
// the update request after the first drawing was committed, then prints the same JSON line
// ({"first_frame_at_s": ..., "launch_to_first_frame_ms": ..., "main_to_first_frame_ms": ...}) and
// ends. The window suite starts it in turn with the program, in the same rounds, so the two are
// measured at the same load, and times both from the moment it starts them to their frame's.
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

double seconds(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The process start on the wall clock, as the launch probe reads it: field 22 of /proc/self/stat,
// in ticks after boot.
double processStart() {
  std::ifstream in("/proc/self/stat");
  std::string text;
  std::getline(in, text);
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int i = 0; i < 20; ++i) {
    if (!(fields >> field)) return 0;
  }
  const long perSecond = ::sysconf(_SC_CLK_TCK);
  if (perSecond <= 0) return 0;
  return seconds(CLOCK_REALTIME) - seconds(CLOCK_BOOTTIME) +
         static_cast<double>(std::strtoull(field.c_str(), nullptr, 10)) / static_cast<double>(perSecond);
}

class FrameWatch final : public QObject {
 public:
  FrameWatch(double start, double mainAt) : start_(start), mainAt_(mainAt) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::UpdateRequest && !reported_) {
      reported_ = true;
      const double now = seconds(CLOCK_REALTIME);
      std::printf("{\"first_frame_at_s\":%.6f,\"launch_to_first_frame_ms\":%.3f,\"main_to_first_frame_ms\":%.3f}\n",
                  now, (now - start_) * 1000.0, (now - mainAt_) * 1000.0);
      std::fflush(stdout);
      std::quick_exit(0);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  double start_;
  double mainAt_;
  bool reported_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const double mainAt = seconds(CLOCK_REALTIME);
  QApplication app(argc, argv);
  QStandardItemModel model(50, 3);
  for (int row = 0; row < 50; ++row) {
    model.setItem(row, 0, new QStandardItem(QStringLiteral("Sender %1").arg(row + 1)));
    model.setItem(row, 1, new QStandardItem(QStringLiteral("Subject of message %1, and its first words").arg(row + 1)));
    model.setItem(row, 2, new QStandardItem(QStringLiteral("10:%1").arg(row % 60, 2, 10, QLatin1Char('0'))));
  }
  QTableView view;
  view.setModel(&model);
  view.resize(1180, 760);
  view.show();
  FrameWatch watch(processStart(), mainAt);
  // As the probe does, right after showing: the first drawing is committed at once, and the frame
  // is the next update request.
  view.repaint();
  view.installEventFilter(&watch);
  if (QWindow* handle = view.windowHandle()) {
    handle->installEventFilter(&watch);
    handle->requestUpdate();
  }
  QTimer::singleShot(30'000, &app, [] { std::exit(1); });
  return app.exec();
}
