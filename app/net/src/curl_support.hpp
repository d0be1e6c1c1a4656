// What the request kinds share: curl's loading on the first request, handle owners, a request's handles with the
// options every request sets, and the scope that lets a Cancellation wake the multi handle a
// request waits on.
#pragma once

#include "velmorant/curl/library.hpp"

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "velmorant/net/http.hpp"

namespace velmorant::net {

// libcurl, loaded and started on the first request; when it cannot be loaded, the request fails
// with the loader's reason.
[[nodiscard]] inline std::expected<void, TransportError> loadCurl() {
  if (auto lib = curl::library(); !lib) return std::unexpected(TransportError{TransportError::Kind::connection, lib.error()});
  return {};
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl::api().easy_cleanup(e); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl::api().multi_cleanup(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl::api().slist_free_all(l); }
};

// One request's easy handle and the multi handle it runs on.
struct Request {
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::unique_ptr<CURLM, MultiDeleter> multi;
};

// Opens a request for `url` with the options every request sets: only `protocols` (a curl
// protocol list, such as "https"), here and after any redirect; no signals; `caFile` as the only
// trusted roots when not empty; the body handed to `onBody` with `bodyData`. Fails when
// `cancellation` already fired or curl gives no handle.
[[nodiscard]] std::expected<Request, TransportError> openRequest(const std::string& url, const char* protocols,
                                                                 const std::string& caFile,
                                                                 Cancellation* cancellation,
                                                                 curl_write_callback onBody, void* bodyData);

// Hands the running multi handle to a Cancellation for as long as a request waits on it.
class RequestScope {
 public:
  RequestScope(Cancellation* c, CURLM* multi) : c_(c) {
    if (!c_) return;
    std::lock_guard lock(c_->mutex_);
    c_->running_ = multi;
  }
  ~RequestScope() {
    if (!c_) return;
    std::lock_guard lock(c_->mutex_);
    c_->running_ = nullptr;
  }
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;

 private:
  Cancellation* c_;
};

// Runs one easy handle on `multi` until it ends or `cancellation` fires. Gives the transfer's
// result, or nothing when cancelled.
[[nodiscard]] std::optional<CURLcode> runTransfer(CURLM* multi, CURL* easy, Cancellation* cancellation);

}  // namespace velmorant::net
