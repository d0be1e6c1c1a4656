// A loopback service for large uploads, in the shapes Graph and Gmail document, that checks each
// chunk where it falls and keeps none of it, so that a test or a benchmark can measure what an
// upload holds in memory. Its files are the pattern of the loopback test servers (byte i is
// i % 251).
//
// Graph: a new draft "d1" with no attachments, and one upload session at a time, whose chunks must
// follow one another, say the same total and carry the pattern. Gmail: the profile, the original
// "m" carrying one file of the pattern ("film.bin", part "1", attachment "a"), made as it is sent,
// and the resumable upload of a draft, whose chunks must follow one another to the length its
// start announced. `GET /upload/last` tells the last session's figures ("received total in_order
// in_pattern complete", the last three 0 or 1), for a client in another process.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "velmorant/testing/https_server.hpp"

namespace velmorant::testing {

class UploadService {
 public:
  // `original_size`: the size of the Gmail original's file.
  explicit UploadService(std::uint64_t original_size);

  [[nodiscard]] HttpsServer& server() { return server_; }

  struct Upload {
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    bool in_order = true;    // every chunk where the session stood, with the same total
    bool in_pattern = true;  // Graph: every byte the pattern's
    bool complete = false;
  };
  // The last session's (Graph's or Gmail's).
  [[nodiscard]] Upload last_upload();

 private:
  void open_session(bool pattern, std::uint64_t total);
  // Takes one chunk; true once the upload is complete.
  bool take(const httplib::Request& req);
  std::uint64_t held();

  HttpsServer server_;
  std::uint64_t original_size_;
  std::mutex mutex_;
  Upload session_;
  bool pattern_ = false;
};

// The service in a child process, so that what it holds is not the measured program's memory:
// made best before the program starts any thread. The child goes with the object, or with its
// parent.
class UploadServiceProcess {
 public:
  explicit UploadServiceProcess(std::uint64_t original_size);
  ~UploadServiceProcess();
  UploadServiceProcess(const UploadServiceProcess&) = delete;
  UploadServiceProcess& operator=(const UploadServiceProcess&) = delete;

  // 0 when the child could not be started.
  [[nodiscard]] int port() const { return port_; }
  // "https://127.0.0.1:PORT"
  [[nodiscard]] std::string base_url() const;
  [[nodiscard]] const std::string& ca_file() const;
  // The last session's figures, asked of the child; not in order when it cannot be asked.
  [[nodiscard]] UploadService::Upload last_upload() const;

 private:
  int child_ = -1;
  int port_ = 0;
};

// Writes a file of the pattern's first `size` bytes, a piece at a time.
void write_pattern_file(const std::string& path, std::uint64_t size);

}  // namespace velmorant::testing
