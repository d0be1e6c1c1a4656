// What the window benchmarks read of processes from /proc: a "Name:   123 kB" field of a file
// such as status or smaps_rollup, and the processes started below this one (the web engine's
// zygotes, renderers and utility processes).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <istream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace velmorant::bench {

// The field's value in kB; 0 when the file or the field is absent.
inline double procField(const std::string& path, const std::string& field) {
  std::ifstream file(path);
  std::string line;
  const std::string key = field + ":";
  while (std::getline(file, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size()));
  return 0;
}

// CPU seconds (user and system) in a /proc stat file of the process or of one of its threads.
inline double cpu_seconds(const std::filesystem::path& stat) {
  std::ifstream in(stat);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command's closing parenthesis, the state being the 3rd: utime is the
  // 14th, stime the 15th.
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The stat file of this process's thread named `name` (the first found; empty when none is).
inline std::filesystem::path thread_stat(std::string_view name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) return task.path() / "stat";
  }
  return {};
}

// Starts a new peak of this process's resident set ("VmHWM" then counts from what is resident now).
inline void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Every process below this one, children of children included.
inline std::vector<pid_t> descendants() {
  std::vector<std::pair<pid_t, pid_t>> links;  // (pid, parent)
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    links.emplace_back(static_cast<pid_t>(std::stol(name)), parent);
  }
  std::set<pid_t> found{::getpid()};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : links)
      if (found.contains(parent) && found.insert(pid).second) grew = true;
  }
  found.erase(::getpid());
  return {found.begin(), found.end()};
}

}  // namespace velmorant::bench
