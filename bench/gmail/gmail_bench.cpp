// Gmail provider: reading a history page, a batch answer and a full message, and building an
// outgoing message, each beside the bare work it cannot do without.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "client.hpp"
#include "compose.hpp"
#include "model.hpp"
#include "provider_impl.hpp"
#include "velmorant/sanitize/base64.hpp"
#include "velmorant/store/documents/json_reader.hpp"

// A counting allocator for the peak heap of one build.
namespace {
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};
std::atomic<bool> g_counting{false};
}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n + 16);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  if (g_counting.load(std::memory_order_relaxed)) {
    const std::size_t now = g_live.fetch_add(n, std::memory_order_relaxed) + n;
    std::size_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
  }
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  void* base = static_cast<char*>(p) - 16;
  if (g_counting.load(std::memory_order_relaxed)) g_live.fetch_sub(*static_cast<std::size_t*>(base), std::memory_order_relaxed);
  std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace velmorant::gmail {
namespace {

std::string history_answer() {
  std::string out = R"({"history":[)";
  for (int i = 0; i < 500; ++i) {
    if (i > 0) out += ",";
    const std::string id = "18c" + std::to_string(100000 + i);
    switch (i % 4) {
      case 0:
        out += R"({"id":")" + std::to_string(5000 + i) + R"(","messages":[{"id":")" + id +
               R"(","threadId":"t"}],"messagesAdded":[{"message":{"id":")" + id +
               R"(","threadId":"t","labelIds":["UNREAD","CATEGORY_UPDATES","INBOX"]}}]})";
        break;
      case 1:
        out += R"({"id":")" + std::to_string(5000 + i) + R"(","labelsRemoved":[{"message":{"id":")" + id +
               R"(","threadId":"t","labelIds":["CATEGORY_PERSONAL","INBOX"]},"labelIds":["UNREAD"]}]})";
        break;
      case 2:
        out += R"({"id":")" + std::to_string(5000 + i) + R"(","labelsAdded":[{"message":{"id":")" + id +
               R"(","threadId":"t","labelIds":["STARRED","Label_12","INBOX"]},"labelIds":["STARRED"]}]})";
        break;
      default:
        out += R"({"id":")" + std::to_string(5000 + i) + R"(","messagesDeleted":[{"message":{"id":")" + id +
               R"(","threadId":"t"}}]})";
    }
  }
  return out + R"(],"historyId":"9999"})";
}

void BM_GmailHistoryPageBareParse(benchmark::State& state) {
  const std::string text = history_answer();
  for (auto _ : state) benchmark::DoNotOptimize(json::Document::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GmailHistoryPageBareParse);

void BM_GmailHistoryPage(benchmark::State& state) {
  const std::string text = history_answer();
  for (auto _ : state) {
    auto doc = json::Document::parse(text);
    benchmark::DoNotOptimize(read_history_page(doc->root(), "4000"));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GmailHistoryPage);

std::string metadata_message(int i) {
  return R"({"id":"18d)" + std::to_string(i) + R"(","threadId":"t)" + std::to_string(i) +
         R"(","labelIds":["UNREAD","INBOX","CATEGORY_UPDATES"],"snippet":"Your order &amp; delivery of item )" +
         std::to_string(i) + R"( has shipped, tracking follows","sizeEstimate":45123,"historyId":"77123","internalDate":"1780000000000",)"
         R"("payload":{"partId":"","mimeType":"multipart/alternative","filename":"","headers":[)"
         R"({"name":"From","value":"Shop Updates <updates@shop.example.com>"},)"
         R"({"name":"To","value":"Someone Here <someone@example.org>"},)"
         R"({"name":"Subject","value":"=?UTF-8?Q?Your_order_has_shipped_=E2=9C=93?="},)"
         R"({"name":"Message-ID","value":"<20260528.)" + std::to_string(i) + R"(@shop.example.com>"},)"
         R"({"name":"List-Unsubscribe","value":"<https://shop.example.com/unsub?u=123>"},)"
         R"({"name":"Content-Type","value":"multipart/alternative; boundary=\"b1\""}],"body":{"size":0}}})";
}

std::string batch_answer(std::vector<std::string>* bodies) {
  std::string out;
  for (int i = 0; i < 100; ++i) {
    std::string body = metadata_message(i);
    out += "--batch_x\r\nContent-Type: application/http\r\nContent-ID: <response-item-" + std::to_string(i) +
           ">\r\n\r\nHTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\nVary: Origin\r\n\r\n" + body +
           "\r\n";
    if (bodies != nullptr) bodies->push_back(std::move(body));
  }
  return out + "--batch_x--\r\n";
}

void BM_GmailBatchParse(benchmark::State& state) {
  const std::string text = batch_answer(nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(batch::parse_response("multipart/mixed; boundary=batch_x", text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GmailBatchParse);

void BM_GmailBatchItemsRead(benchmark::State& state) {
  const std::string text = batch_answer(nullptr);
  for (auto _ : state) {
    auto parts = batch::parse_response("multipart/mixed; boundary=batch_x", text);
    for (auto& [n, part] : parts) {
      auto json = parse_json_body(std::move(part.body));
      benchmark::DoNotOptimize(model::read_message((*json)->root()));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GmailBatchItemsRead);

void BM_GmailBatchBodiesAlone(benchmark::State& state) {
  std::vector<std::string> bodies;
  const std::string text = batch_answer(&bodies);
  for (auto _ : state) {
    for (const auto& body : bodies) {
      auto json = parse_json_body(body);
      benchmark::DoNotOptimize(model::read_message((*json)->root()));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GmailBatchBodiesAlone);

std::string full_message() {
  std::string out = R"({"id":"big","threadId":"t","labelIds":["INBOX"],"payload":{"partId":"","mimeType":"multipart/mixed","headers":[{"name":"Subject","value":"Files"}],"parts":[)";
  out += R"({"partId":"0","mimeType":"text/html","headers":[{"name":"Content-Type","value":"text/html; charset=utf-8"}],"body":{"size":12,"data":")" +
         base64::encode("<p>files</p>", base64::Alphabet::url_safe, false) + R"("}})";
  const std::string chunk(200'000, 'a');
  const std::string data = base64::encode(chunk, base64::Alphabet::url_safe, false);
  for (int i = 1; i < 50; ++i) {
    out += R"(,{"partId":")" + std::to_string(i) + R"(","mimeType":"application/octet-stream","filename":"f)" +
           std::to_string(i) + R"(.bin","headers":[{"name":"Content-Disposition","value":"attachment; filename=\"f.bin\""}],"body":{"size":200000,"data":")" +
           data + R"("}})";
  }
  return out + "]}}";
}

void BM_GmailFullMessageBareParse(benchmark::State& state) {
  const std::string text = full_message();
  for (auto _ : state) benchmark::DoNotOptimize(json::Document::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GmailFullMessageBareParse)->Unit(benchmark::kMillisecond);

void BM_GmailFullMessageWalk(benchmark::State& state) {
  const std::string text = full_message();
  for (auto _ : state) {
    auto doc = json::Document::parse(text);
    benchmark::DoNotOptimize(model::walk_parts(*model::member(doc->root(), "payload")));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GmailFullMessageWalk)->Unit(benchmark::kMillisecond);

void BM_GmailBuildMessage(benchmark::State& state) {
  std::vector<std::string> files;
  for (int i = 0; i < 10; ++i) files.emplace_back(1'000'000, static_cast<char>('a' + i));
  compose::OutgoingMessage m;
  m.message_id = "abc@example.org";
  m.to = {{"friend@example.org", std::string("A Friend")}};
  m.subject = "Ten files";
  m.text_body = "See the files";
  m.html_body = "<p>See the files</p>";
  for (int i = 0; i < 10; ++i) m.attachments.push_back({i, "file" + std::to_string(i) + ".bin", files[i], std::nullopt, std::nullopt});
  const auto random = [](unsigned char* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(i);
  };
  std::size_t raw_size = 0;
  std::size_t peak = 0;
  for (auto _ : state) {
    g_live = 0;
    g_peak = 0;
    g_counting = true;
    auto built = compose::build_message(m, random);
    g_counting = false;
    raw_size = built->raw.size();
    peak = g_peak.load();
    benchmark::DoNotOptimize(built);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 10'000'000));
  state.counters["raw_MB"] = static_cast<double>(raw_size) / 1e6;
  // Peak heap of the build against the rule: the attachment bytes plus 1.1 times the message
  // (the attachments here are the caller's, so the build's own peak is set against 1.1 x raw).
  state.counters["peak_over_raw"] = static_cast<double>(peak) / static_cast<double>(raw_size);
}
BENCHMARK(BM_GmailBuildMessage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmorant::gmail
