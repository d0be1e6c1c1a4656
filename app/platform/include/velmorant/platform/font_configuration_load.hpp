#pragma once

#include <thread>

namespace velmorant::platform {

// Reads fontconfig's configuration and its font caches on a thread of its own, made at the top of
// `main` while the application object starts (docs/performance-history.md, "29 December 2026:
// fontconfig's configuration read beside the application object's start", has what it saves the
// window's thread). Qt's font database loads fontconfig's current configuration the first time a
// widget measures text (the toolbar's search field, on the window's thread); with this it finds
// that configuration already made and current, the same one it would have read itself: same fonts,
// same settings.
//
// A machine without a configuration or without fonts starts as before: fontconfig falls back to
// its built-in configuration or lists no fonts, here as it would on the window's thread.
//
// Every start pays for the reading, also one that shows no window: a `mailto:` link handed to the
// window already running reads the configuration and then only passes the link on. That start is
// short anyway, and the window's launch is the one a person waits for.
class FontConfigurationLoad {
 public:
  // Starts the reading; where no thread can be started, the first text reads it as before.
  FontConfigurationLoad();
  // Waits for the reading to end.
  ~FontConfigurationLoad();
  FontConfigurationLoad(const FontConfigurationLoad&) = delete;
  FontConfigurationLoad& operator=(const FontConfigurationLoad&) = delete;

  // Returns once the reading has ended. The window waits here before its first text rather than
  // reading the configuration a second time beside this thread (fontconfig does not wait for a
  // reading under way: a second caller makes a configuration of its own and drops one of them).
  void wait();

  // After `wait()`: whether the configuration fontconfig uses now is the one this thread read.
  [[nodiscard]] bool isCurrent() const;

 private:
  const void* loaded_ = nullptr;  // the configuration this thread made current, if any
  std::thread thread_;
};

}  // namespace velmorant::platform
