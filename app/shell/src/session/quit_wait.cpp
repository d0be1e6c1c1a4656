#include "velmorant/shell/session/quit_wait.hpp"

namespace velmorant::shell {

QString sendingBeforeQuitText(std::uint32_t count) {
  return QStringLiteral("Sending %1 message%2 before quitting").arg(count).arg(count == 1 ? "" : "s");
}

QuitWait::QuitWait(ReadPending readPending, std::function<void()> done, std::chrono::milliseconds deadline,
                   std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent), readPending_(std::move(readPending)), done_(std::move(done)), deadline_(deadline),
      interval_(interval) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &QuitWait::check);
}

void QuitWait::start() {
  if (finished_ || clock_.isValid()) return;
  clock_.start();  // monotonic: a changed wall clock neither shortens nor stretches the wait
  check();
}

void QuitWait::check() {
  if (finished_) return;
  if (!readPending_) {
    finish();
    return;
  }
  ++readings_;
  const auto pending = readPending_();
  if (!pending || *pending == 0 || clock_.elapsed() >= deadline_.count()) {
    finish();
    return;
  }
  timer_.start(interval_);
}

void QuitWait::finish() {
  finished_ = true;
  timer_.stop();
  if (auto done = std::move(done_)) done();
}

}  // namespace velmorant::shell
