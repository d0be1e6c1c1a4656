#include "support/loopback_graph.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace velmorant::graph::testing {
namespace {

HttpMethod method_of(const std::string& name) {
  if (name == "POST") return HttpMethod::Post;
  if (name == "PATCH") return HttpMethod::Patch;
  if (name == "DELETE") return HttpMethod::Delete;
  if (name == "PUT") return HttpMethod::Put;
  return HttpMethod::Get;
}

}  // namespace

LoopbackGraph::LoopbackGraph(std::size_t requests_per_connection, int idle_seconds) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    // Outlook serves at most four requests of one application on one mailbox at once and answers
    // the fifth 429 ApplicationThrottled (MailboxConcurrency).
    // https://learn.microsoft.com/en-us/graph/throttling-limits#outlook-service-limits
    struct InFlight {
      std::atomic<int>& n;
      explicit InFlight(std::atomic<int>& count) : n(count) { ++n; }
      ~InFlight() { --n; }
    } in_flight(in_flight_);
    const int limit = concurrency_.load();
    if (limit > 0 && in_flight_.load() > limit && req.path.starts_with("/v1.0/")) {
      res.status = 429;
      res.set_header("Retry-After", "1");
      res.set_content(R"({"error":{"code":"ApplicationThrottled","message":"Application is over its MailboxConcurrency limit."}})",
                      "application/json");
      return;
    }
    if (accepts_token && req.path.starts_with("/v1.0/")) {
      const std::string authorization = req.get_header_value("Authorization");
      if (!authorization.starts_with("Bearer ") || !accepts_token(authorization.substr(7))) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Bearer realm=\"\", error=\"invalid_token\"");
        res.set_content(R"({"error":{"code":"InvalidAuthenticationToken","message":"Access token has expired or is not yet valid."}})",
                        "application/json");
        return;
      }
    }
    HttpRequest request;
    request.method = method_of(req.method);
    std::string origin;
    {
      std::lock_guard lock(mutex_);
      origin = req.path.starts_with("/upload/") && !upload_origin_.empty() ? upload_origin_ : server_.base_url();
    }
    request.url = origin + req.target;
    for (const auto& [n, v] : req.headers) {
      if (n == "REMOTE_ADDR" || n == "REMOTE_PORT" || n == "LOCAL_ADDR" || n == "LOCAL_PORT") continue;
      request.headers.emplace_back(n, v);
    }
    if (!req.body.empty()) request.body = req.body;
    Trouble t;
    int late_ms = 0;
    {
      std::string path = req.path;
      for (const std::string& base : {std::string("/v1.0/"), std::string("/upload/")}) {
        if (path.starts_with(base)) {
          path.erase(0, base.size() - 1);
          break;
        }
      }
      std::lock_guard lock(mutex_);
      for (auto it = troubles_.begin(); it != troubles_.end(); ++it) {
        const bool anywhere = it->first.starts_with('*');
        if (it->second.method && *it->second.method != request.method) continue;
        if (anywhere ? path.find(std::string_view(it->first).substr(1)) != std::string::npos
                     : path.starts_with(it->first)) {
          t = it->second;
          troubles_.erase(it);
          break;
        }
      }
      for (const auto& [prefix, ms] : paces_)
        if (path.starts_with(prefix)) late_ms = std::max(late_ms, ms);
    }
    if (late_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(late_ms));
    HttpResponse answer = graph_->handle(request);
    if (t.close_before_answer) {
      velmorant::testing::close_before_answer(req);
      return;
    }
    if (t.stall_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(t.stall_ms));
    res.status = answer.status;
    std::string type = "application/json";
    for (const auto& [n, v] : answer.headers) {
      if (n == "content-type") {
        type = v;
      } else {
        res.set_header(n, v);
      }
    }
    if (t.cut_body) {
      velmorant::testing::answer_cut_short(res, std::move(answer.body), type);
    } else {
      res.set_content(answer.body, type);
    }
  };
  auto& r = server_.routes();
  r.set_keep_alive_max_count(requests_per_connection);
  r.set_keep_alive_timeout(idle_seconds);
  r.Get(R"(/.*)", handler);
  r.Post(R"(/.*)", handler);
  r.Put(R"(/.*)", handler);
  r.Patch(R"(/.*)", handler);
  r.Delete(R"(/.*)", handler);
  server_.start();
  graph_ = std::make_shared<FakeGraph>(root(), upload_base());
}

LoopbackGraph::~LoopbackGraph() { server_.stop(); }

Settings LoopbackGraph::settings(std::shared_ptr<TestClock> clock, int read_timeout_ms) const {
  Settings s = test_settings(std::move(clock));
  s.service_root = root();
  s.upload_hosts = {"127.0.0.1:" + std::to_string(server_.port())};
  s.ca_file = server_.ca_file();
  s.read_timeout = std::chrono::milliseconds(read_timeout_ms);
  return s;
}

void LoopbackGraph::set_upload_host(const std::string& host) {
  const std::string origin = "https://" + host + ":" + std::to_string(server_.port());
  {
    std::lock_guard lock(mutex_);
    upload_origin_ = origin;
  }
  graph_->set_upload_base(origin + "/upload");
}

void LoopbackGraph::pace(std::string prefix, int ms) {
  std::lock_guard lock(mutex_);
  if (ms > 0) {
    paces_[std::move(prefix)] = ms;
  } else {
    paces_.erase(prefix);
  }
}

void LoopbackGraph::trouble(std::string prefix, Trouble t) {
  std::lock_guard lock(mutex_);
  troubles_.emplace_back(std::move(prefix), t);
}

LoopbackProvider::LoopbackProvider(const contract::SmallMailbox& box, std::vector<std::string> grants,
                                   int read_timeout_ms) {
  net->graph()->load(box);
  auto made = make_provider(GraphAccount{7, "me@example.org", std::move(grants)}, tokens,
                            std::make_shared<FixedWallClock>(box.now_ms), net->settings(clock, read_timeout_ms));
  if (made) provider = std::move(*made);
}

}  // namespace velmorant::graph::testing
