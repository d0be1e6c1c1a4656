#include "velmorant/net/http.hpp"

#include "curl_support.hpp"

#include "velmorant/curl/library.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmorant::net {

void Cancellation::cancel() {
  cancelled_.store(true, std::memory_order_release);
  std::lock_guard lock(mutex_);
  if (running_) curl::api().multi_wakeup(static_cast<CURLM*>(running_));
}

namespace {

struct Transfer {
  std::string body;
  std::size_t maxBody = 0;
  bool tooLarge = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t.body.size() + n > t.maxBody) {
    t.tooLarge = true;
    return 0;
  }
  t.body.append(data, n);
  return n;
}

TransportError error(TransportError::Kind kind, std::string message) { return {kind, std::move(message)}; }

std::expected<Response, TransportError> perform(const std::string& url, curl_slist* headers,
                                                const std::optional<std::string>& postBody, const Settings& settings,
                                                Cancellation* cancellation) {
  if (auto loaded = loadCurl(); !loaded) return std::unexpected(loaded.error());
  if (url.size() < 8 || url.compare(0, 8, "https://") != 0)
    return std::unexpected(error(TransportError::Kind::refusedAddress, "only https addresses are used"));
  Transfer transfer;
  transfer.maxBody = settings.maxBody;
  auto request = openRequest(url, "https", settings.caFile, cancellation, &onBody, &transfer);
  if (!request) return std::unexpected(request.error());
  CURL* e = request->easy.get();
  curl::api().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // A connection of its own, closed after the exchange: libcurl sends a request again by itself
  // only on a connection it reused, and the sign-in's code exchange must reach the service once
  // (a code used twice is refused, and what the first exchange issued may be revoked).
  curl::api().easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl::api().easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  curl::api().easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout.count()));
  curl::api().easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  if (postBody) {
    curl::api().easy_setopt(e, CURLOPT_POST, 1L);
    curl::api().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
    curl::api().easy_setopt(e, CURLOPT_POSTFIELDS, postBody->data());
  } else {
    curl::api().easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }

  const auto ended = runTransfer(request->multi.get(), e, cancellation);
  if (!ended) return std::unexpected(error(TransportError::Kind::cancelled, "request cancelled"));
  const CURLcode result = *ended;
  if (transfer.tooLarge) return std::unexpected(error(TransportError::Kind::tooLarge, "answer too large"));
  if (result == CURLE_OPERATION_TIMEDOUT)
    return std::unexpected(error(TransportError::Kind::timedOut, "no answer in time"));
  if (result != CURLE_OK) return std::unexpected(error(TransportError::Kind::connection, curl::api().easy_strerror(result)));
  long status = 0;
  curl::api().easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  Response response{status, std::move(transfer.body), std::nullopt};
  // libcurl reads both forms of the header (seconds, or a date it turns into the seconds until
  // then); 0 when there is none or it can't be read.
  curl_off_t wait = 0;
  if (curl::api().easy_getinfo(e, CURLINFO_RETRY_AFTER, &wait) == CURLE_OK && wait > 0)
    response.retryAfter = std::chrono::seconds(wait);
  return response;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::expected<Request, TransportError> openRequest(const std::string& url, const char* protocols,
                                                  const std::string& caFile, Cancellation* cancellation,
                                                  curl_write_callback onBody, void* bodyData) {
  if (cancellation && cancellation->cancelled())
    return std::unexpected(error(TransportError::Kind::cancelled, "request cancelled"));
  Request request{std::unique_ptr<CURL, EasyDeleter>(curl::api().easy_init()),
                  std::unique_ptr<CURLM, MultiDeleter>(curl::api().multi_init())};
  if (!request.easy || !request.multi)
    return std::unexpected(error(TransportError::Kind::connection, "no request handle"));
  CURL* e = request.easy.get();
  curl::api().easy_setopt(e, CURLOPT_URL, url.c_str());
  curl::api().easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
  curl::api().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl::api().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl::api().easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl::api().easy_setopt(e, CURLOPT_WRITEDATA, bodyData);
  if (!caFile.empty()) {
    curl::api().easy_setopt(e, CURLOPT_CAINFO, caFile.c_str());
    curl::api().easy_setopt(e, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  return request;
}

std::optional<CURLcode> runTransfer(CURLM* multi, CURL* easy, Cancellation* cancellation) {
  curl::api().multi_add_handle(multi, easy);
  std::optional<CURLcode> result;
  {
    RequestScope scope(cancellation, multi);
    for (;;) {
      if (cancellation && cancellation->cancelled()) {
        result.reset();
        break;
      }
      int running = 0;
      if (curl::api().multi_perform(multi, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl::api().multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      if (result) break;
      curl::api().multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
  curl::api().multi_remove_handle(multi, easy);
  return result;
}

std::string percentEncode(std::string_view text, std::string_view alsoKept) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c) || alsoKept.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string formEncode(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out.push_back('&');
    out += percentEncode(name);
    out.push_back('=');
    out += percentEncode(value);
  }
  return out;
}

std::expected<Response, TransportError> postForm(const std::string& url, const FormFields& fields,
                                                 const Settings& settings, Cancellation* cancellation) {
  if (auto loaded = loadCurl(); !loaded) return std::unexpected(loaded.error());
  std::unique_ptr<curl_slist, ListDeleter> headers(
      curl::api().slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
  // curl would otherwise wait for a "100 Continue" on larger bodies.
  headers.reset(curl::api().slist_append(headers.release(), "Expect:"));
  return perform(url, headers.get(), formEncode(fields), settings, cancellation);
}

std::expected<Response, TransportError> getAuthorized(const std::string& url, const std::string& token,
                                                      const Settings& settings, Cancellation* cancellation) {
  if (auto loaded = loadCurl(); !loaded) return std::unexpected(loaded.error());
  const std::string authorization = "Authorization: Bearer " + token;
  std::unique_ptr<curl_slist, ListDeleter> headers(curl::api().slist_append(nullptr, authorization.c_str()));
  return perform(url, headers.get(), std::nullopt, settings, cancellation);
}

}  // namespace velmorant::net
