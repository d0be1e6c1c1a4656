// The application's side of a page of the thread list: reading a `Page` the core wrote (what
// `MailView.page` lifts after the call) and writing one, with the bindings' generated readers;
// then calls through the bindings into the core library: a trivial export, a callback from the
// core, whole pages of a synthetic list and an asynchronous call ready at its first poll.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "velmorant/bindings/converters.hpp"
#include "velmorant/bindings/interface.hpp"

namespace {

using velmorant::bindings::BufferReader;
using velmorant::bindings::BufferWriter;
using velmorant::bindings::Converter;
using velmorant::bindings::Page;
using velmorant::bindings::RowSummary;

// A page as a busy inbox shows it: sender, subject, a snippet of about 120 characters, a summary
// on some rows, a few labels.
Page makePage(std::uint32_t rows) {
  Page page;
  page.generation = 42;
  page.start = 0;
  page.total = 100000;
  for (std::uint32_t i = 0; i < rows; ++i) {
    RowSummary row;
    row.id = 1000000 + i;
    row.account = 1;
    row.threadId = 500000 + i;
    row.sender = "Dana Whitfield-Okafor";
    row.subject = "Re: Quarterly planning notes — revised figures for row " + std::to_string(i);
    row.snippet = std::string(110, 'x') + " café ✓";
    row.receivedAtUnixMs = 1765000000000 + i;
    row.flags = i % 4;
    row.msgCount = 1 + i % 6;
    if (i % 3 == 0) row.summary = "Dana asks for the revised figures before Friday's review.";
    row.labels = {3, 17};
    row.labelCount = 2;
    page.rows.push_back(std::move(row));
  }
  return page;
}

std::vector<std::uint8_t> encode(const Page& page) {
  BufferWriter writer;
  Converter<Page>::write(writer, page);
  return {writer.bytes().begin(), writer.bytes().end()};
}

// Lifts the page's bytes once per iteration.
void liftPages(benchmark::State& state, const std::vector<std::uint8_t>& bytes) {
  for (auto _ : state) {
    BufferReader reader(bytes);
    auto page = Converter<Page>::read(reader);
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

void BM_BindingsPageLift(benchmark::State& state) {
  liftPages(state, encode(makePage(static_cast<std::uint32_t>(state.range(0)))));
}
BENCHMARK(BM_BindingsPageLift)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_BindingsPageWrite(benchmark::State& state) {
  auto page = makePage(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    BufferWriter writer;
    Converter<Page>::write(writer, page);
    benchmark::DoNotOptimize(writer.bytes().data());
  }
}
BENCHMARK(BM_BindingsPageWrite)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace

// ---- Calls through the bindings into the real core library (libvelmorant.so).

namespace calls {

using namespace velmorant::bindings;

// Per-call latencies of one benchmark run, reported as p50 and p99 beside Google Benchmark's mean.
class Latencies {
 public:
  explicit Latencies(benchmark::State& state) : state_(state) { samples_.reserve(1 << 20); }
  template <class Call>
  void time(Call&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    const auto end = std::chrono::steady_clock::now();
    if (samples_.size() < samples_.capacity()) {
      samples_.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
  }
  ~Latencies() {
    if (samples_.empty()) return;
    std::sort(samples_.begin(), samples_.end());
    auto at = [&](double q) { return samples_[static_cast<std::size_t>(q * static_cast<double>(samples_.size() - 1))]; };
    state_.counters["p50_ns"] = at(0.50);
    state_.counters["p99_ns"] = at(0.99);
  }

 private:
  benchmark::State& state_;
  std::vector<double> samples_;
};

class FixedClock final : public WallClock {
 public:
  std::int64_t nowMs() override { return 1765000000000; }
};

// One core without a store (a synthetic list needs none) with the application's clock.
Core& core() {
  static Core made(CoreConfig{""}, std::make_shared<FixedClock>(), nullptr, nullptr, nullptr, nullptr);
  return made;
}

MailView syntheticView(std::uint32_t rows) {
  auto view = core().openView(ViewSpec{ViewSpec::Synthetic{rows, 7}});
  if (!view) std::abort();
  return std::move(*view);
}

// A method that declares no error and returns a number: the start-up gate, a clone of the view's
// handle (the export consumes it), the call, its status, and the result.
void BM_BindingsTrivialExport(benchmark::State& state) {
  const MailView view = syntheticView(100);
  Latencies latencies(state);
  for (auto _ : state) {
    latencies.time([&] { benchmark::DoNotOptimize(view.count()); });
  }
}
BENCHMARK(BM_BindingsTrivialExport);

// A synchronous callback: `Core.nowMs` asks the application's clock through its function table.
void BM_BindingsCallbackFromTheCore(benchmark::State& state) {
  Core& made = core();
  Latencies latencies(state);
  for (auto _ : state) {
    latencies.time([&] { benchmark::DoNotOptimize(made.nowMs()); });
  }
}
BENCHMARK(BM_BindingsCallbackFromTheCore);

// The whole `MailView.page(start, len)` on a synthetic list: the core makes and lowers the rows,
// the bindings lift them.
void BM_BindingsMailViewPage(benchmark::State& state) {
  const auto len = static_cast<std::uint32_t>(state.range(0));
  const MailView view = syntheticView(100000);
  // The page's size on the wire, for the throughput figure.
  auto raw = callWithStatus<CoreError>([&](VelmorantCallStatus* status) {
    return velmorant_mail_view_page(view.cloneHandle(), 0, len, status);
  });
  if (!raw) std::abort();
  const auto bytes = static_cast<std::int64_t>(raw->len);
  ByteBuffer::free(*raw);
  Latencies latencies(state);
  std::uint32_t start = 0;
  for (auto _ : state) {
    latencies.time([&] {
      auto page = view.page(start, len);
      benchmark::DoNotOptimize(page);
    });
    start = (start + len) % 99000;
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BindingsMailViewPage)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

// The lift alone of the page the core wrote for `MailView.page(0, 50)`.
void BM_BindingsMailViewPageLift(benchmark::State& state) {
  const MailView view = syntheticView(100000);
  auto raw = callWithStatus<CoreError>([&](VelmorantCallStatus* status) {
    return velmorant_mail_view_page(view.cloneHandle(), 0, 50, status);
  });
  if (!raw) std::abort();
  const std::vector<std::uint8_t> bytes(raw->data, raw->data + raw->len);
  ByteBuffer::free(*raw);
  liftPages(state, bytes);
}
BENCHMARK(BM_BindingsMailViewPageLift)->Unit(benchmark::kMicrosecond);

// An asynchronous call the core answers at its first poll (an engine without a model): the
// export, the future's poll, completion, free and the lift, then the wait.
void BM_BindingsReadyAsyncCall(benchmark::State& state) {
  static const std::string models = "/nonexistent/velmorant-bench-models";
  const AiEngine engine(models, std::nullopt, nullptr, nullptr, nullptr, DeviceFacts{});
  const GenRequest request{ChatPrompt{"s", {}, "u"}, 8};
  Latencies latencies(state);
  for (auto _ : state) {
    latencies.time([&] {
      auto call = engine.testGeneration(request);
      benchmark::DoNotOptimize(call.wait().has_value());
    });
  }
}
BENCHMARK(BM_BindingsReadyAsyncCall);

}  // namespace calls
