#include "velmorant/platform/signposts.hpp"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "velmorant/text/json_escape.hpp"

namespace velmorant::platform {
namespace {

enum State : int { kUnknown = 0, kOff = 1, kOn = 2 };

std::atomic<int> gState{kUnknown};

struct OpenEntry {
  const char* name;
  const char* category;
  std::uint64_t thread;
};

// The trace file and the intervals begun in it and not yet ended.
struct Trace {
  std::mutex lock;
  std::FILE* file = nullptr;
  bool first = true;
  bool exitHooked = false;
  std::map<std::uint64_t, OpenEntry> open;
  std::atomic<std::uint64_t> nextId{1};
};

Trace& trace() {
  static Trace* const instance = new Trace;  // lives until the process ends, past every atexit hook
  return *instance;
}

std::uint64_t currentThread() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

double nowMicroseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Caller holds the lock.
void writeEvent(Trace& t, const char* phase, const char* name, const char* category, std::uint64_t thread,
                std::string_view message) {
  if (!t.file) return;
  std::string line = t.first ? "\n" : ",\n";
  t.first = false;
  line += "{\"name\":";
  json::write_escaped_str(name, line);
  line += ",\"cat\":";
  json::write_escaped_str(category, line);
  line += fmt::format(",\"ph\":\"{}\",\"ts\":{:.3f},\"pid\":{},\"tid\":{}", phase, nowMicroseconds(), ::getpid(),
                      thread);
  if (phase[0] == 'i') line += ",\"s\":\"t\"";
  if (!message.empty()) {
    line += ",\"args\":{\"message\":";
    json::write_escaped_str(message, line);
    line += '}';
  }
  line += '}';
  std::fwrite(line.data(), 1, line.size(), t.file);
}

// Caller holds the lock.
void closeLocked(Trace& t) {
  if (!t.file) return;
  for (const auto& [id, entry] : t.open) writeEvent(t, "E", entry.name, entry.category, entry.thread, "unfinished");
  t.open.clear();
  std::fputs("\n]\n", t.file);
  std::fclose(t.file);
  t.file = nullptr;
}

void closeAtExit() { closeTrace(); }

// Caller holds the lock.
void openLocked(Trace& t, const std::string& path) {
  closeLocked(t);
  if (path.empty()) {
    gState.store(kOff, std::memory_order_release);
    return;
  }
  t.file = std::fopen(path.c_str(), "we");
  if (!t.file) {
    gState.store(kOff, std::memory_order_release);
    return;
  }
  std::fputs("[", t.file);
  t.first = true;
  if (!t.exitHooked) {
    t.exitHooked = true;
    std::atexit(closeAtExit);
    std::at_quick_exit(closeAtExit);
  }
  gState.store(kOn, std::memory_order_release);
}

bool initialise() {
  Trace& t = trace();
  std::lock_guard guard(t.lock);
  if (gState.load(std::memory_order_acquire) == kUnknown) {
    const char* path = std::getenv("VELMORANT_TRACE");
    openLocked(t, path ? path : "");
  }
  return gState.load(std::memory_order_acquire) == kOn;
}

}  // namespace

bool Signposter::enabled() {
  const int state = gState.load(std::memory_order_acquire);
  if (state == kOn) return true;
  if (state == kOff) return false;
  return initialise();
}

SignpostInterval Signposter::beginInterval(const char* name, std::string_view message) const {
  SignpostInterval interval{name, category_, currentThread(), 0};
  if (!enabled()) return interval;
  Trace& t = trace();
  std::lock_guard guard(t.lock);
  if (!t.file) return interval;
  interval.id = t.nextId.fetch_add(1, std::memory_order_relaxed);
  t.open.emplace(interval.id, OpenEntry{name, category_, interval.thread});
  writeEvent(t, "B", name, category_, interval.thread, message);
  return interval;
}

void Signposter::endInterval(const SignpostInterval& interval, std::string_view message) const {
  if (interval.id == 0 || !enabled()) return;
  Trace& t = trace();
  std::lock_guard guard(t.lock);
  // Only an interval whose begin is in this file gets an end: every "B" has its "E" and no "E"
  // stands alone.
  if (t.open.erase(interval.id) == 0) return;
  writeEvent(t, "E", interval.name, interval.category, interval.thread, message);
}

void Signposter::emitEvent(const char* name, std::string_view message) const {
  if (!enabled()) return;
  Trace& t = trace();
  std::lock_guard guard(t.lock);
  writeEvent(t, "i", name, category_, currentThread(), message);
}

namespace Signposts {

const Signposter& launch() {
  static constexpr Signposter signposter("Launch");
  return signposter;
}
const Signposter& rendering() {
  static constexpr Signposter signposter("Rendering");
  return signposter;
}
const Signposter& interaction() {
  static constexpr Signposter signposter("Interaction");
  return signposter;
}
const Signposter& ai() {
  static constexpr Signposter signposter("AI");
  return signposter;
}

}  // namespace Signposts

void openTrace(const std::string& path) {
  Trace& t = trace();
  std::lock_guard guard(t.lock);
  openLocked(t, path);
}

void closeTrace() {
  Trace& t = trace();
  std::lock_guard guard(t.lock);
  closeLocked(t);
  gState.store(kOff, std::memory_order_release);
}

}  // namespace velmorant::platform
