// Quitting while mail is being sent: the program reads the number of sends still queued or in
// flight at once and then every `interval`, and lets the quit go ahead when none remain, when the
// count cannot be read, or when `deadline` has passed, whichever comes first. The event loop keeps
// running meanwhile. A main-thread object.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace velmorant::shell {

// What the window says while the quit waits: "Sending 1 message before quitting", "Sending 3
// messages before quitting".
[[nodiscard]] QString sendingBeforeQuitText(std::uint32_t count);

class QuitWait final : public QObject {
  Q_OBJECT

 public:
  using ReadPending = std::function<std::expected<std::uint32_t, std::string>()>;

  QuitWait(ReadPending readPending, std::function<void()> done,
           std::chrono::milliseconds deadline = std::chrono::seconds(5),
           std::chrono::milliseconds interval = std::chrono::milliseconds(100), QObject* parent = nullptr);

  // Takes the first reading now; `done` is called once, possibly before this returns. Without a
  // reader (no core) the quit goes ahead at once.
  void start();

  [[nodiscard]] int readings() const { return readings_; }
  [[nodiscard]] bool finished() const { return finished_; }

 private:
  void check();
  void finish();

  ReadPending readPending_;
  std::function<void()> done_;
  std::chrono::milliseconds deadline_, interval_;
  QElapsedTimer clock_;
  QTimer timer_;
  int readings_ = 0;
  bool finished_ = false;
};

}  // namespace velmorant::shell
