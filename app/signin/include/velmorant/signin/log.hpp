// The sign-in's logging port: a category ("sign-in", "tokens"), a level, a message with "{}"
// places and its arguments, each public or private. The journal layer writes public arguments
// and drops private ones; a token, code or verifier is never handed to it at all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmorant::signin {

enum class LogLevel { debug, info, notice, error };

struct LogArgument {
  std::string value;
  bool isPublic = false;
};

struct LogRecord {
  std::string category;
  LogLevel level = LogLevel::error;
  std::string message;  // "{}" marks each argument's place
  std::vector<LogArgument> arguments;

  // The line as written: public arguments in place, "<private>" for private ones.
  [[nodiscard]] std::string text() const;
};

class LogPort {
 public:
  virtual ~LogPort() = default;
  virtual void write(const LogRecord& record) = 0;
};

[[nodiscard]] inline LogArgument publicArg(std::string value) { return {std::move(value), true}; }
[[nodiscard]] inline LogArgument privateArg(std::string value) { return {std::move(value), false}; }

// Writes to `port` when there is one.
void logError(LogPort* port, std::string_view category, std::string_view message,
              std::vector<LogArgument> arguments = {});

}  // namespace velmorant::signin
