// The application's side of a page of the thread list: reading a `Page` the core wrote (what
// `MailView.page` lifts after the call) and writing one, with the bindings' generated readers.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "velmorant/bindings/converters.hpp"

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

void BM_BindingsPageLift(benchmark::State& state) {
  auto bytes = encode(makePage(static_cast<std::uint32_t>(state.range(0))));
  for (auto _ : state) {
    BufferReader reader(bytes);
    auto page = Converter<Page>::read(reader);
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["bytes"] = static_cast<double>(bytes.size());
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
