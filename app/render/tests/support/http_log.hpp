// A plain HTTP server on 127.0.0.1 that answers every request and logs its path: what a mail page
// must never reach.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include <QString>

namespace velmorant::render::testing {

class HttpLog {
 public:
  HttpLog() {
    // Runs on the server's own threads, hence the lock. Answering `Handled` before routing means
    // no path needs a route and none is missed.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      paths_.push_back(req.path);
      res.set_content("x", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    });
    // Binding comes first so that the port is known before the thread starts. The constructor then
    // waits until the server runs, so a request made right after it is logged and the destructor
    // has a running server to stop.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HttpLog() {
    // Ends the listening loop; without it the join would wait forever.
    server_.stop();
    thread_.join();
  }
  HttpLog(const HttpLog&) = delete;
  HttpLog& operator=(const HttpLog&) = delete;

  [[nodiscard]] QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::vector<std::string> paths() {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

}  // namespace velmorant::render::testing
