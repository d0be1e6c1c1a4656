#include "velmorant/testing/upload_service.hpp"

#include "velmorant/testing/test_ca.hpp"

#include <openssl/evp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string_view>

namespace velmorant::testing {
namespace {

constexpr std::size_t kPiece = 48 * 1024;  // a multiple of 3: each piece's base64 stands alone

std::string pattern_at(std::uint64_t offset, std::size_t length) {
  std::string out(length, '\0');
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<char>((offset + i) % 251);
  return out;
}

// Unpadded base64url, as Gmail's attachment answers carry their data (OpenSSL's base64, its two
// letters of the URL-safe alphabet swapped in).
std::string base64url(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

struct Range {
  std::uint64_t first = 0, last = 0, total = 0;
};

// "bytes FIRST-LAST/TOTAL"; none for anything else.
std::optional<Range> content_range(const std::string& value) {
  unsigned long long first = 0, last = 0, total = 0;
  if (std::sscanf(value.c_str(), "bytes %llu-%llu/%llu", &first, &last, &total) != 3 || last < first) return std::nullopt;
  return Range{first, last, total};
}

}  // namespace

UploadService::UploadService(std::uint64_t original_size) : original_size_(original_size) {
  server_.set_logged_body_limit(0);
  auto& r = server_.routes();
  // https://learn.microsoft.com/en-us/graph/api/user-post-messages: 201 with the new draft.
  r.Post(R"(/v1\.0/me/messages)", [](const httplib::Request&, httplib::Response& res) {
    res.status = 201;
    res.set_content(R"({"id":"d1","changeKey":"k1"})", "application/json");
  });
  // https://learn.microsoft.com/en-us/graph/api/message-list-attachments
  r.Get(R"(/v1\.0/me/messages/d1/attachments)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"value":[]})", "application/json");
  });
  // https://learn.microsoft.com/en-us/graph/api/attachment-createuploadsession: 201 with the
  // session's uploadUrl, to which the file is PUT in ranges.
  r.Post(R"(/v1\.0/me/messages/d1/attachments/createUploadSession)", [this](const httplib::Request&,
                                                                             httplib::Response& res) {
    open_session(true, 0);
    res.status = 201;
    res.set_content(R"({"uploadUrl":")" + server_.base_url() + R"(/upload/graph"})", "application/json");
  });
  // https://learn.microsoft.com/en-us/graph/outlook-large-attachments: each range but the last is
  // answered 200 with nextExpectedRanges, the last 201 Created.
  r.Put(R"(/upload/graph)", [this](const httplib::Request& req, httplib::Response& res) {
    const bool complete = take(req);
    res.status = complete ? 201 : 200;
    res.set_content(complete ? "{}" : R"({"nextExpectedRanges":[")" + std::to_string(held()) + R"(-"]})",
                    "application/json");
  });
  // https://developers.google.com/gmail/api/reference/rest/v1/users/getProfile
  r.Get(R"(/gmail/v1/users/me/profile)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"emailAddress":"me@example.org","historyId":"1"})", "application/json");
  });
  // https://developers.google.com/gmail/api/reference/rest/v1/users.messages/get: the original,
  // its file kept apart under an attachment id.
  r.Get(R"(/gmail/v1/users/me/messages/m)", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"id":"m","threadId":"t","payload":{"partId":"","mimeType":"multipart/mixed","headers":[)"
                    R"({"name":"Subject","value":"Film"},{"name":"Message-ID","value":"<film@example.org>"}],"parts":[)"
                    R"({"partId":"0","mimeType":"text/plain","body":{"size":2,"data":"aGk"}},)"
                    R"({"partId":"1","mimeType":"application/octet-stream","filename":"film.bin","headers":[],)"
                    R"("body":{"attachmentId":"a","size":)" + std::to_string(original_size_) + "}}]}}",
                    "application/json");
  });
  // https://developers.google.com/gmail/api/reference/rest/v1/users.messages.attachments/get:
  // {"size": N, "data": base64url}, made as it is sent.
  r.Get(R"(/gmail/v1/users/me/messages/m/attachments/a)", [this](const httplib::Request&, httplib::Response& res) {
    const std::uint64_t size = original_size_;
    answer_in_pieces(
        res, "application/json", "{\"size\":" + std::to_string(size) + ",\"data\":\"", (size + kPiece - 1) / kPiece,
        [size](std::size_t piece) {
          const std::uint64_t at = static_cast<std::uint64_t>(piece) * kPiece;
          return base64url(pattern_at(at, static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - at))));
        },
        "\"}");
  });
  // https://developers.google.com/gmail/api/guides/uploads#resumable: the start announces the
  // length and is answered with the session's address in Location; each chunk but the last is
  // answered 308 with the bytes held in Range, the last 200 with the draft.
  r.Post(R"(/upload/gmail/v1/users/me/drafts)", [this](const httplib::Request& req, httplib::Response& res) {
    open_session(false, std::stoull(req.get_header_value("X-Upload-Content-Length")));
    res.set_header("Location", server_.base_url() + "/upload/gmail/session");
  });
  r.Put(R"(/upload/gmail/session)", [this](const httplib::Request& req, httplib::Response& res) {
    if (!take(req)) {
      res.status = 308;
      if (const std::uint64_t n = held(); n > 0) res.set_header("Range", "bytes=0-" + std::to_string(n - 1));
      return;
    }
    res.set_content(R"({"id":"d1","message":{"id":"m1","threadId":"t1","labelIds":["DRAFT"]}})", "application/json");
  });
  r.Get(R"(/upload/last)", [this](const httplib::Request&, httplib::Response& res) {
    const Upload u = last_upload();
    res.set_content(std::to_string(u.received) + " " + std::to_string(u.total) + " " + (u.in_order ? "1" : "0") + " " +
                        (u.in_pattern ? "1" : "0") + " " + (u.complete ? "1" : "0"),
                    "text/plain");
  });
  server_.start();
}

UploadService::Upload UploadService::last_upload() {
  std::lock_guard lock(mutex_);
  return session_;
}

void UploadService::open_session(bool pattern, std::uint64_t total) {
  std::lock_guard lock(mutex_);
  session_ = Upload{};
  session_.total = total;
  pattern_ = pattern;
}

std::uint64_t UploadService::held() {
  std::lock_guard lock(mutex_);
  return session_.received;
}

bool UploadService::take(const httplib::Request& req) {
  const auto range = content_range(req.get_header_value("Content-Range"));
  std::lock_guard lock(mutex_);
  Upload& s = session_;
  if (!range || range->first != s.received || range->last - range->first + 1 != req.body.size() ||
      (s.total != 0 && range->total != s.total)) {
    s.in_order = false;
    return false;
  }
  s.total = range->total;
  if (pattern_ && req.body != pattern_at(s.received, req.body.size())) s.in_pattern = false;
  s.received += req.body.size();
  s.complete = s.received == s.total;
  return s.complete;
}

UploadServiceProcess::UploadServiceProcess(std::uint64_t original_size) {
  const TestCa& ca = shared_ca();  // made here, so that both processes know its files
  int fds[2];
  if (::pipe(fds) != 0) return;
  const pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(fds[0]);
    UploadService service(original_size);
    const int port = service.server().port();
    if (::write(fds[1], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) ::_exit(1);
    ::close(fds[1]);
    for (;;) ::pause();
  }
  ::close(fds[1]);
  child_ = child;
  if (child < 0 || ::read(fds[0], &port_, sizeof port_) != static_cast<ssize_t>(sizeof port_)) port_ = 0;
  ::close(fds[0]);
  (void)ca;
}

UploadServiceProcess::~UploadServiceProcess() {
  if (child_ > 0) {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }
}

std::string UploadServiceProcess::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

const std::string& UploadServiceProcess::ca_file() const { return shared_ca().ca_file(); }

UploadService::Upload UploadServiceProcess::last_upload() const {
  UploadService::Upload u;
  httplib::SSLClient client("127.0.0.1", port_);
  client.set_ca_cert_path(ca_file().c_str());
  client.enable_server_certificate_verification(true);
  const auto answer = client.Get("/upload/last");
  int in_order = 0, in_pattern = 0, complete = 0;
  unsigned long long received = 0, total = 0;
  if (!answer || answer->status != 200 ||
      std::sscanf(answer->body.c_str(), "%llu %llu %d %d %d", &received, &total, &in_order, &in_pattern, &complete) != 5) {
    u.in_order = false;
    return u;
  }
  u.received = received;
  u.total = total;
  u.in_order = in_order == 1;
  u.in_pattern = in_pattern == 1;
  u.complete = complete == 1;
  return u;
}

void write_pattern_file(const std::string& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::uint64_t at = 0; at < size; at += kPiece) {
    const std::string piece = pattern_at(at, static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - at)));
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  }
}

}  // namespace velmorant::testing
