#include "velmorant/net/download.hpp"

#include <strings.h>

#include <memory>
#include <string_view>

#include "curl_support.hpp"

namespace velmorant::net {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl::api().url_cleanup(u); }
};

struct Stream {
  CURL* easy = nullptr;
  const DownloadHandlers* handlers = nullptr;
  bool headSent = false;
  bool location = false;  // the answer being read has a Location header
  bool stopped = false;  // a handler said stop
};

// At the end of each answer's headers: hand over the final answer's status and length.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& s = *static_cast<Stream*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) s.location = false;  // a new answer begins
  if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) s.location = true;
  const bool endOfHeaders = line == "\r\n" || line == "\n";
  if (!endOfHeaders || s.headSent) return n;
  long status = 0;
  curl::api().easy_getinfo(s.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return n;  // an interim answer
  if (status >= 300 && status < 400 && s.location) return n;  // curl follows it; the next answer counts
  curl_off_t length = -1;
  curl::api().easy_getinfo(s.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  s.headSent = true;
  if (s.handlers->onHead && !s.handlers->onHead(status, static_cast<std::int64_t>(length))) {
    s.stopped = true;
    return 0;
  }
  return n;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& s = *static_cast<Stream*>(user);
  const std::size_t n = size * count;
  if (s.stopped) return 0;
  if (s.handlers->onData && !s.handlers->onData(data, n)) {
    s.stopped = true;
    return 0;
  }
  return n;
}

TransportError failure(TransportError::Kind kind, std::string message) { return {kind, std::move(message)}; }

}  // namespace

bool isWebAddress(const std::string& url) {
  if (!loadCurl()) return false;
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl::api().url());
  if (!parsed || curl::api().url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  bool web = false;
  if (curl::api().url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl::api().url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    const std::string s(scheme);
    web = (s == "http" || s == "https") && host[0] != '\0';
  }
  curl::api().free(scheme);
  curl::api().free(host);
  return web;
}

std::expected<void, TransportError> download(const std::string& url, std::optional<std::uint64_t> rangeFrom,
                                             const DownloadHandlers& handlers, const DownloadSettings& settings,
                                             Cancellation* cancellation) {
  if (auto loaded = loadCurl(); !loaded) return std::unexpected(loaded.error());
  if (!isWebAddress(url))
    return std::unexpected(failure(TransportError::Kind::refusedAddress, "only http and https addresses are used"));
  Stream stream{nullptr, &handlers};
  auto request = openRequest(url, "http,https", settings.caFile, cancellation, &onBody, &stream);
  if (!request) return std::unexpected(request.error());
  CURL* e = request->easy.get();
  stream.easy = e;
  const std::string range = rangeFrom ? std::to_string(*rangeFrom) + "-" : std::string();
  curl::api().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl::api().easy_setopt(e, CURLOPT_MAXREDIRS, settings.maxRedirects);
  curl::api().easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl::api().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeout.count()));
  curl::api().easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedBytes);
  curl::api().easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.lowSpeedTime.count()));
  curl::api().easy_setopt(e, CURLOPT_BUFFERSIZE, settings.bufferSize);
  // The bytes as stored: a compressed answer would not match the file's length or offsets.
  curl::api().easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  if (rangeFrom) curl::api().easy_setopt(e, CURLOPT_RANGE, range.c_str());
  curl::api().easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
  curl::api().easy_setopt(e, CURLOPT_HEADERDATA, static_cast<void*>(&stream));

  const auto ended = runTransfer(request->multi.get(), e, cancellation);
  if (!ended) return std::unexpected(failure(TransportError::Kind::cancelled, "request cancelled"));
  if (stream.stopped) return {};
  const CURLcode result = *ended;
  if (result == CURLE_OK) {
    // An answer without a body still has its head.
    if (!stream.headSent && handlers.onHead) {
      long status = 0;
      curl::api().easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
      curl_off_t length = -1;
      curl::api().easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      handlers.onHead(status, static_cast<std::int64_t>(length));
    }
    return {};
  }
  if (result == CURLE_UNSUPPORTED_PROTOCOL)
    return std::unexpected(failure(TransportError::Kind::refusedAddress, "redirected to an address that is not used"));
  if (result == CURLE_OPERATION_TIMEDOUT)
    return std::unexpected(failure(TransportError::Kind::timedOut, "the transfer stalled"));
  return std::unexpected(failure(TransportError::Kind::connection, curl::api().easy_strerror(result)));
}

}  // namespace velmorant::net
