// Ending the program from outside: the session manager, `kill`, `systemctl --user stop` and
// Ctrl+C in a terminal send SIGTERM, SIGINT or SIGHUP. The first of them asks the program to quit
// as its Quit command does (the store is closed, sends in flight get their short wait), on the
// event loop, not in the signal handler; a second one ends the process at once, as it would have
// without this. One object per process, made on the main thread.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace velmorant::shell {

class TerminationSignals final : public QObject {
 public:
  // `quit` runs on the event loop after the first of the signals arrives, once.
  explicit TerminationSignals(std::function<void()> quit, QObject* parent = nullptr);
  ~TerminationSignals() override;
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // Whether the handlers are in place (false when the pipe or a handler could not be made: the
  // signals then end the process as by default).
  [[nodiscard]] bool installed() const { return installed_; }

 private:
  void received();

  std::function<void()> quit_;
  std::unique_ptr<QSocketNotifier> notifier_;
  bool installed_ = false;
  bool quitting_ = false;
};

}  // namespace velmorant::shell
