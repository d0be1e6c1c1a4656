// Large files going out, end to end: a draft saved with a large file against the loopback upload
// service (`testing::UploadService`), which checks each chunk where it falls and keeps none of it.
// Graph: a 150 MB file of this device through an upload session. Gmail (whose messages stop at
// 35 MB, so its largest file is about 25 MB): a forward carrying the original's 25 MB file,
// fetched from the service, and a draft with a 25 MB file of this device, each message sent by
// the resumable upload. Throughput, the process's peak resident memory above what it held just
// before the save (the kernel's own high-water mark, started again before each save), and its
// peak heap; the service runs in a process of its own. A program of its own: it counts every
// allocation.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <memory>

#include <filesystem>
#include <functional>
#include <string>

#include "velmorant/gmail/gmail.hpp"
#include "velmorant/graph/graph_provider.hpp"
#include "velmorant/testing/heap_count.hpp"
#include "velmorant/testing/run_task.hpp"
#include "velmorant/testing/upload_service.hpp"
#include "support/transfer.hpp"

namespace velmorant {
namespace {

constexpr std::uint64_t kGraphSize = 150u << 20;  // 150 MB
constexpr std::uint64_t kGmailSize = 25u << 20;   // 25 MB

// The service runs in a process of its own, started before any thread: the chunks it receives
// (each held whole while its request is read, on whichever of its threads took the connection)
// are then not the program's memory.
std::unique_ptr<testing::UploadServiceProcess>& service() {
  static std::unique_ptr<testing::UploadServiceProcess> s;
  return s;
}

// A file of the test servers' pattern in the system's temporary folder.
class PatternFile {
 public:
  explicit PatternFile(std::uint64_t size)
      : path_(std::filesystem::temp_directory_path() /
              ("velmorant-upload-bench-" + std::to_string(::getpid()) + "-" + std::to_string(size))) {
    testing::write_pattern_file(path_.string(), size);
  }
  ~PatternFile() { std::filesystem::remove(path_); }
  [[nodiscard]] std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

std::shared_ptr<Provider> gmail_provider() {
  gmail::Settings s;
  s.api_root = service()->base_url();
  s.upload_origins = {};
  s.transport.ca_file = service()->ca_file();
  return *gmail::make_provider(std::make_shared<bench::LoopbackTokens>(), gmail::Account{"me", {}, 1},
                               std::make_shared<bench::FixedWallClock>(), s);
}

std::shared_ptr<Provider> graph_provider() {
  graph::Settings s;
  s.service_root = service()->base_url() + "/v1.0";
  s.ca_file = service()->ca_file();
  s.upload_hosts = {"127.0.0.1:" + std::to_string(service()->port())};
  return *graph::make_provider(graph::GraphAccount{1, "me", {}}, std::make_shared<bench::LoopbackTokens>(),
                               std::make_shared<bench::FixedWallClock>(), s);
}

OutgoingDraft draft_to_a_friend(std::string subject) {
  OutgoingDraft d;
  d.to = {{"friend@example.org", std::nullopt}};
  d.subject = std::move(subject);
  TextBlock block;
  TextRun run;
  run.text = "The file, as promised.";
  block.spans.push_back(std::move(run));
  d.document.blocks.push_back(std::move(block));
  return d;
}

// Each save's figures are its own: the resident peak and the heap peak start again just before it,
// on a provider made for it (so that nothing of an earlier save is cached). The counters are the
// worst save of the repetition; `uploaded` is the size of what the service took (the message, for
// Gmail).
void save_with_file(benchmark::State& state, const std::function<std::shared_ptr<Provider>()>& make,
                    const OutgoingDraft& draft, std::uint64_t file_size) {
  double worst_heap = 0;
  double worst_resident = 0;
  std::uint64_t uploaded = 0;
  const double cpu_at_start = bench::process_cpu_s();
  std::string failure;
  for (auto _ : state) {
    state.PauseTiming();
    auto provider = make();
    state.ResumeTiming();
    bench::reset_peak_resident();
    const double resident_before = bench::status_mb("VmRSS");
    testing::reset_heap_peak();
    const std::uint64_t before = testing::heap_in_use();
    auto saved = testing::run(provider->save_draft(DraftSave{draft, {}, {}, {}}, WritePermit::Change));
    const std::uint64_t peak = testing::heap_peak() - before;
    const double resident_above = bench::status_mb("VmHWM") - resident_before;
    const testing::UploadService::Upload upload = service()->last_upload();
    uploaded = upload.received;
    if (!saved || saved->error || !upload.complete || !upload.in_order || !upload.in_pattern || uploaded < file_size) {
      failure = saved ? (saved->error ? saved->error->display_text() : "the service did not take the file whole")
                      : saved.error().display_text();
      state.SkipWithError(failure.c_str());
      break;
    }
    worst_heap = std::max(worst_heap, static_cast<double>(peak) / (1 << 20));
    worst_resident = std::max(worst_resident, resident_above);
  }
  state.counters["peak_heap_MB"] = worst_heap;
  state.counters["peak_rss_above_MB"] = worst_resident;
  state.counters["uploaded_MB"] = static_cast<double>(uploaded) / (1 << 20);
  state.counters["process_cpu_s"] =
      (bench::process_cpu_s() - cpu_at_start) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

// A new draft carrying one file of this device of `size` bytes.
void save_with_local_file(benchmark::State& state, const std::function<std::shared_ptr<Provider>()>& make,
                          std::uint64_t size) {
  const PatternFile file(size);
  OutgoingDraft d = draft_to_a_friend("Film");
  d.attachments = {OutgoingAttachment{"film.bin", "sha-film", file.path(), std::string("application/octet-stream"), size, 1}};
  save_with_file(state, make, d, size);
}

void BM_GraphDraftWithLocalFile(benchmark::State& state) { save_with_local_file(state, graph_provider, kGraphSize); }
void BM_GmailDraftWithLocalFile(benchmark::State& state) { save_with_local_file(state, gmail_provider, kGmailSize); }

void BM_GmailForwardCarryingTheOriginalsFile(benchmark::State& state) {
  OutgoingDraft d = draft_to_a_friend("Fwd: Film");
  d.reference = DraftReference{DraftReference::Kind::forward, "m"};
  d.carried_files = {OutgoingCarriedFile{"1", "film.bin", kGmailSize}};
  save_with_file(state, gmail_provider, d, kGmailSize);
}

BENCHMARK(BM_GraphDraftWithLocalFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GmailForwardCarryingTheOriginalsFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GmailDraftWithLocalFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace velmorant

int main(int argc, char** argv) {
  velmorant::service() = std::make_unique<velmorant::testing::UploadServiceProcess>(velmorant::kGmailSize);
  if (velmorant::service()->port() == 0) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  velmorant::service().reset();
  return 0;
}
