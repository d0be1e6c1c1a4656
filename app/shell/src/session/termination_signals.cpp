#include "velmorant/shell/session/termination_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <array>
#include <cerrno>

namespace velmorant::shell {
namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

// The pipe's two ends: the handler writes the signal's number, the event loop reads it. A handler
// may call only async-signal-safe functions, so it does nothing else.
int g_pipe[2] = {-1, -1};

void onSignal(int number) {
  const int saved = errno;
  // The second signal ends the process as it would have by default.
  for (int each : kSignals) ::signal(each, SIG_DFL);
  const char byte = static_cast<char>(number);
  [[maybe_unused]] const auto written = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> quit, QObject* parent)
    : QObject(parent), quit_(std::move(quit)) {
  if (g_pipe[0] >= 0) return;  // one per process
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { received(); });
  struct sigaction action {};
  action.sa_handler = onSignal;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  installed_ = true;
  for (int number : kSignals) installed_ = ::sigaction(number, &action, nullptr) == 0 && installed_;
}

TerminationSignals::~TerminationSignals() {
  if (!notifier_) return;
  for (int number : kSignals) ::signal(number, SIG_DFL);
  notifier_.reset();
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void TerminationSignals::received() {
  char bytes[16];
  while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
  }
  if (quitting_) return;
  quitting_ = true;
  if (quit_) quit_();
}

}  // namespace velmorant::shell
