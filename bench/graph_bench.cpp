// The Graph provider's readers and uploads: a delta page of 500 changes read into a
// `ContainerPage`, a JSON batch answer of 100 sub-responses with 5 KB HTML bodies read into
// outcomes, each beside a bare parse of the same bytes in the same run; and a 10 MB attachment
// put on a draft through an upload session, with the heap it needed: once through a transport in
// the same process, once through core/http's libcurl transport to a server on 127.0.0.1 (run in a
// child process, so that its copies of the chunks are not counted).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "batch.hpp"
#include "readers.hpp"
#include "velmorant/graph/graph_provider.hpp"
#include "velmorant/testing/https_server.hpp"
#include "velmorant/testing/upload_service.hpp"

namespace {

using namespace velmorant;
using namespace velmorant::graph;

// 500 changes: 300 whole messages, 150 updates, 50 removals, as the service writes them.
std::string delta_page() {
  nlohmann::json value = nlohmann::json::array();
  for (int i = 0; i < 500; ++i) {
    const std::string id = "AAMkAGI2TG93AAA" + std::to_string(100000 + i) + "AAAAAEJAACmzvZSGg7pQ5fBIXzTMn0sAAAFzlvAAA=";
    if (i % 10 == 9) {
      value.push_back({{"id", id}, {"@removed", {{"reason", "deleted"}}}});
    } else if (i % 10 >= 6) {
      value.push_back({{"id", id}, {"isRead", true}, {"changeKey", "CQAAABYAAACmzvZSGg7pQ5fBIXzTMn0sAAAF" + std::to_string(i)},
                       {"flag", {{"flagStatus", "notFlagged"}}}, {"categories", {"Blue"}}, {"parentFolderId", "AQMkADYAAAIBDAAAAA=="}});
    } else {
      value.push_back({{"id", id},
                       {"receivedDateTime", "2026-11-0" + std::to_string(1 + i % 9) + "T10:2" + std::to_string(i % 10) + ":00Z"},
                       {"subject", "Quarterly planning notes, round " + std::to_string(i)},
                       {"from", {{"emailAddress", {{"name", "Sender Name " + std::to_string(i % 17)}, {"address", "sender" + std::to_string(i % 17) + "@example.org"}}}}},
                       {"isRead", i % 3 == 0},
                       {"flag", {{"flagStatus", i % 7 == 0 ? "flagged" : "notFlagged"}}},
                       {"categories", nlohmann::json::array({"Red category", "Blue"})},
                       {"conversationId", "AAQkAGI2TG93AAAQAL" + std::to_string(i % 40)},
                       {"internetMessageId", "<CAF" + std::to_string(i) + "xyz@mail.example.org>"},
                       {"inferenceClassification", i % 4 == 0 ? "other" : "focused"},
                       {"hasAttachments", i % 5 == 0},
                       {"parentFolderId", "AQMkADYAAAIBDAAAAA=="},
                       {"bodyPreview", std::string(200, 'p') + std::to_string(i)},
                       {"isDraft", false},
                       {"changeKey", "CQAAABYAAACmzvZSGg7pQ5fBIXzTMn0sAAAF" + std::to_string(i)}});
    }
  }
  return nlohmann::json{{"@odata.context", "https://graph.microsoft.com/v1.0/$metadata#Collection(message)"},
                        {"@odata.nextLink", "https://graph.microsoft.com/v1.0/me/mailFolders/inbox/messages/delta?$skiptoken=abc"},
                        {"value", value}}
      .dump();
}

std::string batch_answer() {
  nlohmann::json responses = nlohmann::json::array();
  for (int i = 0; i < 100; ++i) {
    std::string html = "<html><body><div dir=\"ltr\">";
    while (html.size() < 5000) html += "<p>Paragraph with <b>some</b> text &amp; a <a href=\"https://example.org/x\">link</a>.</p>\n";
    html += "</div></body></html>";
    responses.push_back({{"id", std::to_string(99 - i)},
                         {"status", 200},
                         {"headers", {{"Content-Type", "application/json"}}},
                         {"body", {{"id", "AAMk" + std::to_string(i)},
                                   {"body", {{"contentType", "html"}, {"content", html}}},
                                   {"toRecipients", {{{"emailAddress", {{"name", "A"}, {"address", "a@example.org"}}}}}},
                                   {"internetMessageHeaders", {{{"name", "References"}, {"value", "<a@x> <b@x>"}}}}}}});
  }
  return nlohmann::json{{"responses", responses}}.dump();
}

void BM_GraphDeltaPage_BareParse(benchmark::State& state) {
  const std::string text = delta_page();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GraphDeltaPage_BareParse)->Unit(benchmark::kMicrosecond);

void BM_GraphDeltaPage_ToChangePage(benchmark::State& state) {
  const std::string text = delta_page();
  for (auto _ : state) {
    auto doc = gjson::parse(text);
    auto page = read_delta_page("inbox", *doc);
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GraphDeltaPage_ToChangePage)->Unit(benchmark::kMicrosecond);

void BM_GraphBatchAnswer_BareParse(benchmark::State& state) {
  const std::string text = batch_answer();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GraphBatchAnswer_BareParse)->Unit(benchmark::kMicrosecond);

void BM_GraphBatchAnswer_ToOutcomes(benchmark::State& state) {
  const std::string text = batch_answer();
  const auto now = std::chrono::system_clock::now();
  for (auto _ : state) {
    auto doc = gjson::parse(text);
    auto outcomes = read_batch(*doc, now);
    benchmark::DoNotOptimize(outcomes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GraphBatchAnswer_ToOutcomes)->Unit(benchmark::kMicrosecond);

// ---- Upload ----

std::size_t heap_in_use() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

// Answers what a draft save with one large attachment sends, and samples the heap while each
// request is in hand (the moment a chunk is in flight is the upload's peak).
class UploadSink final : public Transport {
 public:
  Awaitable<TransportResult> send(HttpRequest request) override {
    peak_ = std::max(peak_.load(), heap_in_use());
    HttpResponse r{{}, {}, 200};
    if (request.method == HttpMethod::Put) {
      received_ += request.body ? request.body->size() : 0;
      r.status = 200;
    } else if (request.url.ends_with("/createUploadSession")) {
      r.status = 201;
      r.body = R"({"uploadUrl":"https://upload.example/session/1"})";
    } else if (request.method == HttpMethod::Post) {
      r.status = 201;
      r.body = R"({"id":"draft-1","changeKey":"k1"})";
    } else {
      r.body = R"({"value":[]})";
    }
    co_return r;
  }
  std::atomic<std::size_t> peak_{0};
  std::atomic<std::uint64_t> received_{0};
};

class Tokens final : public TokenProvider {
 public:
  Awaitable<std::expected<AccessToken, AuthError>> access_token(TokenRequest) override { co_return AccessToken{"t", 0}; }
};

void BM_GraphUpload10MB(benchmark::State& state) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "velmorant-graph-bench-10mb.bin";
  const std::size_t size = 10 * 1024 * 1024;
  {
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, 'x');
    for (std::size_t i = 0; i < size / block.size(); ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  Settings settings;
  settings.service_root = "https://graph.example/v1.0";
  settings.upload_hosts = {"upload.example"};
  double extra_mb = 0;
  for (auto _ : state) {
    auto sink = std::make_shared<UploadSink>();
    auto provider = make_provider(GraphAccount{1, "me", {}}, std::make_shared<Tokens>(), nullptr, settings, sink);
    OutgoingDraft draft;
    draft.subject = "Big file";
    draft.attachments.push_back(OutgoingAttachment{"big.bin", "sha", path.string(), std::nullopt, size, 1});
    boost::asio::io_context io;
    const std::size_t before = heap_in_use();
    auto saved = boost::asio::co_spawn(io, provider->save_draft(DraftSave{draft, {}, {}, {}}, WritePermit::Change),
                                       boost::asio::use_future);
    io.run();
    auto result = saved.get();
    if (!result || result->error || sink->received_ != size) state.SkipWithError("upload failed");
    extra_mb = static_cast<double>(sink->peak_ - std::min(before, sink->peak_.load())) / (1024.0 * 1024.0);
  }
  state.counters["peak_heap_MB"] = extra_mb;
  state.counters["file_MB"] = static_cast<double>(size) / (1024.0 * 1024.0);
  std::filesystem::remove(path);
}
BENCHMARK(BM_GraphUpload10MB)->Unit(benchmark::kMillisecond);

void BM_GraphUpload10MBLoopback(benchmark::State& state) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "velmorant-graph-bench-10mb-net.bin";
  const std::size_t size = 10 * 1024 * 1024;
  {
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, 'y');
    for (std::size_t i = 0; i < size / block.size(); ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  // A draft's upload paths on the test HTTPS server, served by a child process.
  velmorant::testing::UploadServiceProcess server(0);
  if (server.port() == 0) {
    state.SkipWithError("no server");
    return;
  }
  Settings settings;
  settings.service_root = "https://127.0.0.1:" + std::to_string(server.port()) + "/v1.0";
  settings.upload_hosts = {"127.0.0.1:" + std::to_string(server.port())};
  settings.ca_file = velmorant::testing::shared_ca().ca_file();
  auto made = make_provider(GraphAccount{1, "me", {}}, std::make_shared<Tokens>(), nullptr, settings);
  if (!made) {
    state.SkipWithError("no transport");
    return;
  }
  auto provider = *made;
  double extra_mb = 0;
  for (auto _ : state) {
    OutgoingDraft draft;
    draft.subject = "Big file";
    draft.attachments.push_back(OutgoingAttachment{"big.bin", "sha", path.string(), std::nullopt, size, 1});
    const std::size_t before = heap_in_use();
    std::atomic<bool> done{false};
    std::atomic<std::size_t> peak{before};
    std::thread sampler([&] {
      while (!done) {
        peak = std::max(peak.load(), heap_in_use());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    boost::asio::io_context io;
    auto saved = boost::asio::co_spawn(io, provider->save_draft(DraftSave{draft, {}, {}, {}}, WritePermit::Change),
                                       boost::asio::use_future);
    io.run();
    auto result = saved.get();
    done = true;
    sampler.join();
    if (!result || result->error) state.SkipWithError("upload failed");
    extra_mb = static_cast<double>(peak - std::min(before, peak.load())) / (1024.0 * 1024.0);
  }
  state.counters["peak_heap_MB"] = extra_mb;
  state.counters["file_MB"] = static_cast<double>(size) / (1024.0 * 1024.0);
  std::filesystem::remove(path);
}
BENCHMARK(BM_GraphUpload10MBLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
