#include "velmorant/testing/https_server.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

#include <sys/socket.h>

#include "velmorant/text/ascii.hpp"

namespace velmorant::testing {

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (ascii_equal_ignoring_case(n, name)) return v;
  }
  return std::nullopt;
}

HttpsServer::HttpsServer(const TestCa& ca)
    : ca_(&ca), server_(std::make_unique<httplib::SSLServer>(ca.server_cert(), ca.server_key())) {
  if (!server_->is_valid()) throw std::runtime_error("test server: TLS set-up failed");
  // A kept-alive connection holds one worker: enough of them for every client a test runs at once.
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  // No Nagle wait: an answer written in pieces (headers, then body) would otherwise sit until the
  // client's delayed acknowledgement, about 40 ms per request. Set on the listening socket, the
  // option carries over to every accepted connection.
  server_->set_tcp_nodelay(true);
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    LoggedRequest logged;
    logged.method = req.method;
    logged.path = req.path;
    logged.target = req.target;
    for (const auto& [n, v] : req.headers) {
      // cpp-httplib adds these two itself.
      if (n == "REMOTE_ADDR" || n == "REMOTE_PORT" || n == "LOCAL_ADDR" || n == "LOCAL_PORT") continue;
      logged.headers.emplace_back(n, v);
    }
    std::lock_guard lock(log_mutex_);
    logged.body = req.body.substr(0, body_limit_);
    log_.push_back(std::move(logged));
    unread_bodies_[&req] = log_.size() - 1;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // A request's body is read after the pre-routing step. It goes into the log after the route,
  // before the answer is written, so a client that has its answer finds the body logged; the
  // logger (after the answer) covers a request answered without the post-routing step.
  auto fill_body = [this](const httplib::Request& req) {
    std::lock_guard lock(log_mutex_);
    auto it = unread_bodies_.find(&req);
    if (it == unread_bodies_.end()) return;
    if (it->second < log_.size()) log_[it->second].body = req.body.substr(0, body_limit_);
    unread_bodies_.erase(it);
  };
  server_->set_post_routing_handler([fill_body](const httplib::Request& req, httplib::Response&) { fill_body(req); });
  server_->set_logger([fill_body](const httplib::Request& req, const httplib::Response&) { fill_body(req); });
}

HttpsServer::~HttpsServer() { stop(); }

void HttpsServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  for (int i = 0; i < 2000 && !server_->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void HttpsServer::stop() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string HttpsServer::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

void HttpsServer::set_logged_body_limit(std::size_t bytes) {
  std::lock_guard lock(log_mutex_);
  body_limit_ = bytes;
}

std::vector<LoggedRequest> HttpsServer::requests() const {
  std::lock_guard lock(log_mutex_);
  return log_;
}

std::size_t HttpsServer::request_count() const {
  std::lock_guard lock(log_mutex_);
  return log_.size();
}

void HttpsServer::clear_log() {
  std::lock_guard lock(log_mutex_);
  log_.clear();
  unread_bodies_.clear();
}

void answer_cut_short(httplib::Response& res, std::string body, const std::string& content_type) {
  auto text = std::make_shared<std::string>(std::move(body));
  res.set_content_provider(text->size() + 100, content_type,
                           [text](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             if (offset > 0) return false;
                             sink.write(text->data(), text->size());
                             return true;
                           });
}

void close_before_answer(const httplib::Request& req) {
  // The TLS session stays with the server's thread; only the socket under it is shut, both ways.
  const int fd = req.ssl != nullptr ? SSL_get_fd(req.ssl) : -1;
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void answer_in_pieces(httplib::Response& res, const std::string& content_type, std::string head, std::size_t pieces,
                      std::function<std::string(std::size_t)> piece, std::string tail) {
  res.set_chunked_content_provider(content_type, [next = std::size_t{0}, pieces, head = std::move(head),
                                                  piece = std::move(piece), tail = std::move(tail)](
                                                     std::size_t, httplib::DataSink& sink) mutable {
    std::string text = next == 0 ? head : std::string();
    if (next == pieces) {
      text += tail;
      if (!text.empty() && !sink.write(text.data(), text.size())) return false;
      sink.done();
      return true;
    }
    text += piece(next++);
    return sink.write(text.data(), text.size());
  });
}

}  // namespace velmorant::testing
