// HTTP/2 against a real h2 server (Debian's nghttpd, which speaks nothing else): the transport
// negotiates h2 by ALPN and concurrent exchanges share one connection.
#include <gtest/gtest.h>

#include <utility>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "velmorant/http/transport.hpp"
#include "velmorant/testing/test_ca.hpp"

// POSIX leaves this declaration to the program; the test passes it on so that the server inherits
// the environment.
extern char** environ;

namespace velmorant::http {
namespace {

// Binds to port 0, which makes the kernel pick a free port, and reads the choice back with
// getsockname. The socket is closed before returning because nghttpd has to bind the same number
// itself.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// A completed connect means that the server listens. The probe sends nothing, so it adds no
// HEADERS frame to those the test counts in the log.
bool port_open(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

TEST(Http2, NegotiatedByAlpnAndExchangesShareOneConnection) {
  const char* server = "/usr/sbin/nghttpd";
  ASSERT_TRUE(std::filesystem::exists(server)) << "nghttpd is installed by scripts/setup.sh";
  const auto& ca = testing::shared_ca();
  const std::string root = ca.dir() + "/h2root";
  std::filesystem::create_directories(root);
  std::ofstream(root + "/a.txt") << "first";
  std::ofstream(root + "/b.txt") << "second";
  const std::string log = ca.dir() + "/nghttpd.log";
  const int port = free_port();
  const std::string port_text = std::to_string(port);
  const std::string address = "--address=127.0.0.1";
  const std::string docroot = "--htdocs=" + root;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 is the child's standard output. O_TRUNC drops what an earlier run left, whose
  // sessions would otherwise be counted too.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // posix_spawn needs a null pointer at the end. The -v option makes nghttpd print its frames,
  // which the checks below read.
  std::vector<char*> argv{const_cast<char*>(server), const_cast<char*>("-v"), const_cast<char*>(address.c_str()),
                          const_cast<char*>(docroot.c_str()), const_cast<char*>(port_text.c_str()),
                          const_cast<char*>(ca.key_file().c_str()), const_cast<char*>(ca.cert_file().c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, server, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Waits at most 500 * 10 ms = 5 s for the server to listen.
  for (int i = 0; i < 500 && !port_open(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  TransportSettings settings;
  settings.ca_file = ca.ca_file();
  auto transport = *make_transport(settings);
  boost::asio::io_context io;
  std::vector<std::string> bodies(2);
  const std::string base = "https://127.0.0.1:" + port_text;
  // Both coroutines are queued before run() starts, so the two requests are under way together.
  // The index is captured by value because the loop has ended by the time they execute.
  for (int i = 0; i < 2; ++i) {
    boost::asio::co_spawn(
        io,
        [&, i]() -> boost::asio::awaitable<void> {
          // g++ 12 destroys a braced temporary inside co_await twice: build it first.
          HttpRequest request{base + (i == 0 ? "/a.txt" : "/b.txt"), {}, {}, HttpMethod::Get};
          auto r = co_await transport->send(std::move(request));
          // An error text takes the body's place, so a failed exchange shows its reason in the
          // comparison below.
          bodies[i] = r ? r->body : "failed: " + r.error().text();
        },
        boost::asio::detached);
  }
  io.run();
  kill(pid, SIGTERM);
  // Once this returns the server has ended, so the log no longer grows while it is read.
  waitpid(pid, nullptr, 0);

  EXPECT_EQ(bodies[0], "first");
  EXPECT_EQ(bodies[1], "second");
  // nghttpd prints each frame with its session id; both request streams arrived on one session.
  std::stringstream text;
  text << std::ifstream(log).rdbuf();
  const std::string out = text.str();
  std::set<std::string> sessions;
  std::set<std::string> streams;
  // The first group is the session id, the second the stream id. A dot does not match a line
  // break, so both come from the same log line.
  const std::regex headers(R"(\[id=(\d+)\].*recv HEADERS frame <[^>]*stream_id=(\d+)>)");
  for (std::sregex_iterator it(out.begin(), out.end(), headers), end; it != end; ++it) {
    sessions.insert((*it)[1]);
    streams.insert((*it)[2]);
  }
  // Two separate connections would show up here as two session ids; the whole log is printed on a
  // failure.
  EXPECT_EQ(sessions.size(), 1u) << out;
  EXPECT_EQ(streams.size(), 2u) << out;
}

}  // namespace
}  // namespace velmorant::http
