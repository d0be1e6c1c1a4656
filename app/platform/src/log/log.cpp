#include "velmorant/platform/log.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "log/journal_datagram.hpp"

namespace velmorant::platform {
namespace {

std::mutex& socketPathLock() {
  static std::mutex lock;
  return lock;
}

std::string& socketPath() {
  static std::string path(kDefaultJournalSocket);
  return path;
}

// One datagram socket for the process, made on first use and kept.
int journalFd() {
  static const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return fd;
}

bool fillAddress(const std::string& path, sockaddr_un& address, socklen_t& length) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

// A datagram too large for the socket goes as a sealed memory file, as the journal's own client
// library does.
bool sendAsMemoryFile(int fd, const std::string& datagram, sockaddr_un& address, socklen_t length) {
  const int file = ::memfd_create("velmorant-journal", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (file < 0) return false;
  std::size_t written = 0;
  while (written < datagram.size()) {
    const ssize_t n = ::write(file, datagram.data() + written, datagram.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(file);
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  ::fcntl(file, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_name = &address;
  message.msg_namelen = length;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &file, sizeof(int));
  ssize_t sent;
  do {
    sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  ::close(file);
  return sent >= 0;
}

bool sendToJournal(const std::string& datagram) {
  const int fd = journalFd();
  if (fd < 0) return false;
  sockaddr_un address;
  socklen_t length = 0;
  if (!fillAddress(journalSocket(), address, length)) return false;
  ssize_t sent;
  do {
    sent = ::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                    length);
  } while (sent < 0 && errno == EINTR);
  if (sent >= 0) return true;
  if (errno == EMSGSIZE || errno == ENOBUFS) return sendAsMemoryFile(fd, datagram, address, length);
  return false;
}

std::string_view levelName(LogLevel level) {
  switch (level) {
    case LogLevel::error: return "error";
    case LogLevel::notice: return "notice";
    case LogLevel::info: return "info";
    case LogLevel::debug: return "debug";
  }
  return "notice";
}

void writeToStandardError(std::string_view category, LogLevel level, std::string_view text) {
  std::string line;
  line.reserve(text.size() + category.size() + 24);
  line.append(kSyslogIdentifier).append("[").append(category).append("] ").append(levelName(level));
  line.append(": ").append(text).append("\n");
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

class JournalLogPort final : public signin::LogPort {
 public:
  void write(const LogRecord& record) override { log(record); }
};

}  // namespace

int journalPriority(LogLevel level) {
  switch (level) {
    case LogLevel::error: return 3;
    case LogLevel::notice: return 5;
    case LogLevel::info: return 6;
    case LogLevel::debug: return 7;
  }
  return 5;
}

std::string messageText(const LogRecord& record, bool showPrivate) {
  if (!showPrivate) return record.text();
  LogRecord shown = record;
  for (auto& argument : shown.arguments) argument.isPublic = true;
  return shown.text();
}

bool showsPrivateArguments() {
  const char* value = std::getenv("VELMORANT_LOG_PRIVATE");
  return value && std::string_view(value) == "1";
}

void log(const LogRecord& record) {
  const std::string text = messageText(record, showsPrivateArguments());
  const std::string datagram = journal::datagram({
      {"MESSAGE", text},
      {"PRIORITY", std::to_string(journalPriority(record.level))},
      {"SYSLOG_IDENTIFIER", std::string(kSyslogIdentifier)},
      {"VELMORANT_CATEGORY", record.category},
  });
  if (!sendToJournal(datagram)) writeToStandardError(record.category, record.level, text);
}

void log(std::string_view category, LogLevel level, std::string_view message, std::vector<LogArgument> arguments) {
  log(LogRecord{std::string(category), level, std::string(message), std::move(arguments)});
}

void setJournalSocket(std::string path) {
  std::lock_guard lock(socketPathLock());
  socketPath() = std::move(path);
}

std::string journalSocket() {
  std::lock_guard lock(socketPathLock());
  return socketPath();
}

std::shared_ptr<signin::LogPort> journalLogPort() {
  static const auto port = std::make_shared<JournalLogPort>();
  return port;
}

}  // namespace velmorant::platform
