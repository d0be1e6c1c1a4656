/*
 * Stands in for the system journal: binds a Unix datagram socket in a fresh temporary folder and
 * redirects the log layer to it until destruction. Each receive takes one datagram, swaps in the
 * contents of a passed file descriptor if there is one, and hands the bytes to parse. The redirect
 * is a process-wide setting, so only one instance at a time gets the log lines.
 */
#include "support/fake_journal.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "velmorant/platform/log.hpp"

namespace velmorant::platform::testing {

FakeJournal::FakeJournal() {
  // mkdtemp overwrites the six X characters in place, so it needs a writable string, which then
  // holds the real folder name.
  std::string pattern = (std::filesystem::temp_directory_path() / "velmorant-journal-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  path_ = folder_ + "/socket";
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind failed");
  // Asks for 8 MiB so that a burst of lines can queue before the test reads them; the kernel may
  // grant less.
  int size = 8 << 20;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  // Comes last, once the socket is bound and can take datagrams.
  setJournalSocket(path_);
}

FakeJournal::~FakeJournal() {
  // Logging goes back to the default socket before this one is closed and its folder deleted.
  setJournalSocket(std::string(kDefaultJournalSocket));
  ::close(fd_);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::optional<JournalFields> FakeJournal::receive(std::chrono::milliseconds wait) {
  pollfd ready{fd_, POLLIN, 0};
  // A timeout and a poll error both give no value.
  if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
  std::vector<char> buffer(1 << 20);
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  iovec part{buffer.data(), buffer.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(fd_, &message, MSG_CMSG_CLOEXEC);
  if (n < 0) return std::nullopt;
  std::string bytes(buffer.data(), static_cast<std::size_t>(n));
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    // A line sent as a memory file arrives as a descriptor in the control data; its contents
    // replace the datagram's own bytes.
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    int file = -1;
    std::memcpy(&file, CMSG_DATA(header), sizeof file);
    struct stat info{};
    ::fstat(file, &info);
    bytes.assign(static_cast<std::size_t>(info.st_size), '\0');
    // Reading from offset 0 ignores the file position, which is shared with the sender and may
    // have been moved by its writes.
    const ssize_t read = ::pread(file, bytes.data(), bytes.size(), 0);
    ::close(file);
    if (read != info.st_size) return std::nullopt;
  }
  return parse(bytes);
}

// Reads both field forms. "A=b\n" gives A the value b. "A\n", eight length bytes, the value and
// "\n" allows newlines inside the value. Repeated names are all kept, and empty input gives an
// empty set, not a failure.
std::optional<JournalFields> FakeJournal::parse(const std::string& bytes) {
  JournalFields fields;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find_first_of("=\n", at);
    if (end == std::string::npos) return std::nullopt;
    std::string name = bytes.substr(at, end - at);
    if (bytes[end] == '=') {
      const std::size_t lineEnd = bytes.find('\n', end + 1);
      if (lineEnd == std::string::npos) return std::nullopt;
      fields.emplace(std::move(name), bytes.substr(end + 1, lineEnd - end - 1));
      at = lineEnd + 1;
      continue;
    }
    if (bytes.size() - (end + 1) < 8) return std::nullopt;
    std::uint64_t length = 0;
    // The length is little-endian: bytes 2, 1 and six zeros mean 2 + 256 = 258.
    for (int i = 0; i < 8; ++i)
      length |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[end + 1 + i])) << (8 * i);
    const std::size_t valueAt = end + 9;
    // The first test keeps the subtraction in the second from wrapping below zero, and comparing
    // this way round means a huge length can't overflow a sum.
    if (bytes.size() - valueAt < 1 || length > bytes.size() - valueAt - 1 || bytes[valueAt + length] != '\n')
      return std::nullopt;
    fields.emplace(std::move(name), bytes.substr(valueAt, length));
    at = valueAt + length + 1;
  }
  return fields;
}

}  // namespace velmorant::platform::testing
