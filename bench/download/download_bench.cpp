// Attachment downloads end to end: a 150 MB attachment from the test HTTPS server on 127.0.0.1
// (made as it is sent, so the server holds none of it) as Graph's raw bytes, as Gmail's attachment
// answer and as a part within Gmail's full message, through the provider's streamed download
// into a blob file (hashed as written, flushed, renamed under its digest). Throughput, the
// process's peak resident memory above what it held just before the download (the kernel's own
// high-water mark, started again before each download), and its peak heap. A program of its own:
// it counts every allocation.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "velmorant/gmail/gmail.hpp"
#include "velmorant/graph/graph_provider.hpp"
#include "velmorant/sanitize/base64.hpp"
#include "velmorant/store/content/blob_files.hpp"
#include "velmorant/testing/heap_count.hpp"
#include "velmorant/testing/https_server.hpp"
#include "velmorant/testing/run_task.hpp"
#include "support/transfer.hpp"

namespace velmorant {
namespace {

using bench::pattern_piece;
using bench::process_cpu_s;
using bench::status_mb;

constexpr std::size_t kPieces = (150u << 20) / bench::kPatternPiece;  // 150 MB in all
constexpr std::size_t kSize = kPieces * bench::kPatternPiece;

// A JSON answer made as it is sent: `head`, the attachment as base64url, `tail`.
void streamed_json(httplib::Response& res, std::string head, std::string tail) {
  testing::answer_in_pieces(
      res, "application/json", std::move(head), kPieces,
      [](std::size_t piece) { return base64::encode(pattern_piece(piece), base64::Alphabet::url_safe, false); },
      std::move(tail));
}

// The attachment the ways a service sends it: raw (Graph's "$value"), as Gmail's JSON answer, and
// within Gmail's full message.
class Service {
 public:
  Service() {
    server_.routes().Get(R"(/v1\.0/me/messages/m/attachments/a/\$value)", [](const httplib::Request&,
                                                                             httplib::Response& res) {
      testing::answer_in_pieces(res, "application/octet-stream", "", kPieces, pattern_piece, "");
    });
    // The message first (the part's attachment id is not yet known), then the part.
    server_.routes().Get(R"(/gmail/v1/users/me/messages/m)", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"id":"m","payload":{"partId":"","mimeType":"multipart/mixed","parts":[)"
                      R"({"partId":"a","mimeType":"application/octet-stream","filename":"big.bin","headers":[],)"
                      R"("body":{"attachmentId":"a","size":)" + std::to_string(kSize) + "}}]}}",
                      "application/json");
    });
    server_.routes().Get(R"(/gmail/v1/users/me/messages/m/attachments/a)", [](const httplib::Request&,
                                                                             httplib::Response& res) {
      streamed_json(res, "{\"size\":" + std::to_string(kSize) + ",\"data\":\"", "\"}");
    });
    // A part within its message (no attachment id): the full message carries the part's data.
    server_.routes().Get(R"(/gmail/v1/users/me/messages/w)", [](const httplib::Request&, httplib::Response& res) {
      streamed_json(res,
                    R"({"id":"w","payload":{"partId":"","mimeType":"multipart/mixed","parts":[)"
                    R"({"partId":"0","mimeType":"text/plain","body":{"size":2,"data":"aGk"}},)"
                    R"({"partId":"1","mimeType":"application/octet-stream","filename":"big.bin","headers":[],)"
                    R"("body":{"size":)" + std::to_string(kSize) + R"(,"data":")",
                    R"("}}]},"sizeEstimate":1})");
    });
    server_.start();
  }
  testing::HttpsServer& server() { return server_; }

 private:
  testing::HttpsServer server_;
};

Service& service() {
  static Service s;
  return s;
}

// Writes the download into a blob file, as the engine does.
class BlobSink final : public ByteSink {
 public:
  explicit BlobSink(blobs::BlobWriter writer) : writer_(std::move(writer)) {}
  bool restart() override { return writer_.restart().has_value(); }
  bool write(std::span<const std::uint8_t> bytes) override { return writer_.write(bytes).has_value(); }
  blobs::BlobWriter& writer() { return writer_; }

 private:
  blobs::BlobWriter writer_;
};

std::shared_ptr<Provider> gmail_provider() {
  gmail::Settings s;
  s.api_root = service().server().base_url();
  s.transport.ca_file = service().server().ca_file();
  return *gmail::make_provider(std::make_shared<bench::LoopbackTokens>(), gmail::Account{"me", {}, 1}, std::make_shared<bench::FixedWallClock>(), s);
}

std::shared_ptr<Provider> graph_provider() {
  graph::Settings s;
  s.service_root = service().server().base_url() + "/v1.0";
  s.ca_file = service().server().ca_file();
  return *graph::make_provider(graph::GraphAccount{1, "me", {}}, std::make_shared<bench::LoopbackTokens>(), std::make_shared<bench::FixedWallClock>(),
                               s);
}

// Each download's figures are its own: the resident peak and the heap peak start again just
// before it. The counters are the worst download of the repetition.
void download(benchmark::State& state, const std::shared_ptr<Provider>& provider, const std::string& message = "m",
              const std::string& part = "a") {
  const auto folder = std::filesystem::temp_directory_path() / ("velmorant-download-bench-" + std::to_string(::getpid()));
  double peak_ratio = 0;
  double worst_heap = 0;
  double worst_resident = 0;
  const double cpu_at_start = process_cpu_s();
  for (auto _ : state) {
    auto sink = std::make_shared<BlobSink>(*blobs::BlobWriter::open(folder));
    bench::reset_peak_resident();
    const double resident_before = status_mb("VmRSS");
    testing::reset_heap_peak();
    const std::uint64_t before = testing::heap_in_use();
    auto size = testing::run(provider->attachment_to(message, part, sink, 2));
    auto digest = sink->writer().commit();
    const std::uint64_t peak = testing::heap_peak() - before;
    const double resident_above = status_mb("VmHWM") - resident_before;
    if (!size || *size != kSize || !digest) {
      state.SkipWithError("the download failed");
      break;
    }
    peak_ratio = std::max(peak_ratio, static_cast<double>(peak) / static_cast<double>(kSize));
    worst_heap = std::max(worst_heap, static_cast<double>(peak) / (1 << 20));
    worst_resident = std::max(worst_resident, resident_above);
  }
  state.counters["peak_heap_MB"] = worst_heap;
  state.counters["peak_rss_above_MB"] = worst_resident;
  state.counters["peak_over_size"] = peak_ratio;
  state.counters["process_cpu_s"] = (process_cpu_s() - cpu_at_start) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
  std::filesystem::remove_all(folder);
}

void BM_GraphAttachmentToBlob(benchmark::State& state) { download(state, graph_provider()); }
void BM_GmailAttachmentToBlob(benchmark::State& state) { download(state, gmail_provider()); }
void BM_GmailPartWithinMessageToBlob(benchmark::State& state) { download(state, gmail_provider(), "w", "1"); }

BENCHMARK(BM_GraphAttachmentToBlob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GmailAttachmentToBlob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GmailPartWithinMessageToBlob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace velmorant
