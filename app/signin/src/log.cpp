#include "velmorant/signin/log.hpp"

namespace velmorant::signin {

std::string LogRecord::text() const {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '{' && i + 1 < message.size() && message[i + 1] == '}') {
      if (next < arguments.size()) {
        const auto& a = arguments[next];
        out += a.isPublic ? a.value : "<private>";
      }
      ++next;
      ++i;
    } else {
      out.push_back(message[i]);
    }
  }
  return out;
}

void logError(LogPort* port, std::string_view category, std::string_view message, std::vector<LogArgument> arguments) {
  if (!port) return;
  port->write(LogRecord{std::string(category), LogLevel::error, std::string(message), std::move(arguments)});
}

}  // namespace velmorant::signin
