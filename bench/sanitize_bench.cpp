// Display sanitiser throughput over a generated corpus of newsletter and reply HTML (MB/s by wall
// clock, and the median and 95th percentile time per message), and its scaling on inputs built to
// be expensive.
//
// With VELMORANT_SANITIZE_CORPUS_DIR set, the corpus is also written there, one file per message:
// the files bench/compare_sanitizers.sh has its worker write for the other sanitisers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mail_corpus.hpp"
#include "support/samples.hpp"
#include "velmorant/sanitize/html_tree.hpp"
#include "velmorant/sanitize/sanitizer.hpp"

namespace {

using velmorant::bench::CorpusMessage;

const std::vector<CorpusMessage>& corpus() {
  static const std::vector<CorpusMessage> messages = [] {
    std::vector<CorpusMessage> out = velmorant::bench::sanitizer_corpus();
    if (const char* dir = std::getenv("VELMORANT_SANITIZE_CORPUS_DIR")) velmorant::bench::write_corpus(out, dir);
    return out;
  }();
  return messages;
}

void sanitize_corpus(benchmark::State& state, const char* kind, bool allow_remote) {
  std::vector<const CorpusMessage*> messages;
  std::int64_t bytes = 0;
  for (const CorpusMessage& m : corpus()) {
    if (kind != nullptr && m.kind != kind) continue;
    messages.push_back(&m);
    bytes += static_cast<std::int64_t>(m.html.size());
  }
  const velmorant::html::SanitizeOptions options{.allow_remote_images = allow_remote};
  std::vector<double> per_message;
  for (auto _ : state) {
    for (const CorpusMessage* m : messages) {
      const auto start = std::chrono::steady_clock::now();
      velmorant::html::SanitizedBody body = velmorant::html::sanitize_for_display(m->html, options);
      benchmark::DoNotOptimize(body);
      per_message.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
  }
  std::sort(per_message.begin(), per_message.end());
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(messages.size()));
  state.counters["p50_us"] = per_message[per_message.size() / 2];
  state.counters["p95_us"] = per_message[per_message.size() * 95 / 100];
  state.counters["corpus_kB"] = static_cast<double>(bytes) / 1024.0;
}

void BM_SanitizeCorpus(benchmark::State& state) { sanitize_corpus(state, nullptr, false); }
void BM_SanitizeNewsletters(benchmark::State& state) { sanitize_corpus(state, "newsletter", false); }
void BM_SanitizeReplies(benchmark::State& state) { sanitize_corpus(state, "reply", false); }
void BM_SanitizeCorpusRemoteAllowed(benchmark::State& state) { sanitize_corpus(state, nullptr, true); }
// The parser's own parse and serialise over the same corpus (our tree, nothing cleaned): the bound
// the sanitiser is held to.
void BM_ParseSerialiseCorpus(benchmark::State& state) {
  std::int64_t bytes = 0;
  for (const CorpusMessage& m : corpus()) bytes += static_cast<std::int64_t>(m.html.size());
  for (auto _ : state) {
    for (const CorpusMessage& m : corpus()) {
      std::string out = velmorant::html::inner_html(*velmorant::html::parse_fragment(m.html));
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
// Wall clock, as bench/compare_sanitizers.sh measures every sanitiser.
BENCHMARK(BM_SanitizeCorpus)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SanitizeNewsletters)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SanitizeReplies)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SanitizeCorpusRemoteAllowed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseSerialiseCorpus)->Unit(benchmark::kMillisecond)->UseRealTime();

double one_minute_load() {
  double load = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

// The sanitiser beside the parser's own parse and serialise (our tree, no cleaning, no checks) over
// the same corpus in the same process: every iteration is one round of one pass of each, the order
// alternating from round to round. Counters: the two throughputs over all rounds, their ratio
// (sanitiser over parser: 1 would mean the sanitiser costs no more than parsing and writing back),
// the median and 5th percentile of the per-round ratios (the low tail: rounds where the sanitiser
// fared worst), each side's median and 95th percentile pass, and the load average at the start
// and the end.
void BM_SanitizeAgainstParser(benchmark::State& state) {
  const std::vector<CorpusMessage>& messages = corpus();
  std::int64_t bytes = 0;
  for (const CorpusMessage& m : messages) bytes += static_cast<std::int64_t>(m.html.size());
  const velmorant::html::SanitizeOptions options{};
  using clock = std::chrono::steady_clock;
  const auto parse_pass = [&] {
    const auto start = clock::now();
    for (const CorpusMessage& m : messages) {
      std::string out = velmorant::html::inner_html(*velmorant::html::parse_fragment(m.html));
      benchmark::DoNotOptimize(out);
    }
    return std::chrono::duration<double, std::milli>(clock::now() - start).count();
  };
  const auto sanitize_pass = [&] {
    const auto start = clock::now();
    for (const CorpusMessage& m : messages) {
      velmorant::html::SanitizedBody body = velmorant::html::sanitize_for_display(m.html, options);
      benchmark::DoNotOptimize(body);
    }
    return std::chrono::duration<double, std::milli>(clock::now() - start).count();
  };
  // One untimed pass of each: the thread's parser, node lists and quote index are made.
  parse_pass();
  sanitize_pass();
  const double load_start = one_minute_load();
  std::vector<double> parse_ms;
  std::vector<double> sanitize_ms;
  std::vector<double> ratios;
  for (auto _ : state) {
    double p = 0;
    double s = 0;
    if (parse_ms.size() % 2 == 0) {
      p = parse_pass();
      s = sanitize_pass();
    } else {
      s = sanitize_pass();
      p = parse_pass();
    }
    parse_ms.push_back(p);
    sanitize_ms.push_back(s);
    ratios.push_back(p / s);
  }
  double parse_total = 0;
  double sanitize_total = 0;
  for (std::size_t i = 0; i < parse_ms.size(); ++i) {
    parse_total += parse_ms[i];
    sanitize_total += sanitize_ms[i];
  }
  const double mb = static_cast<double>(bytes) / 1e6;
  state.counters["parser_MBps"] = mb * static_cast<double>(parse_ms.size()) / (parse_total / 1000);
  state.counters["sanitiser_MBps"] = mb * static_cast<double>(sanitize_ms.size()) / (sanitize_total / 1000);
  state.counters["ratio"] = parse_total / sanitize_total;
  using velmorant::bench_support::percentile;
  state.counters["ratio_median"] = percentile(ratios, 0.5);
  state.counters["ratio_p05"] = percentile(ratios, 0.05);
  state.counters["parser_ms_median"] = percentile(parse_ms, 0.5);
  state.counters["parser_ms_p95"] = percentile(parse_ms, 0.95);
  state.counters["sanitiser_ms_median"] = percentile(sanitize_ms, 0.5);
  state.counters["sanitiser_ms_p95"] = percentile(sanitize_ms, 0.95);
  state.counters["load_start"] = load_start;
  state.counters["load_end"] = one_minute_load();
}
// Rounds of both passes (each about 30-60 ms), not a time budget: the rounds are the sample.
BENCHMARK(BM_SanitizeAgainstParser)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// Inputs built to be expensive, at growing sizes; the fitted complexity should stay linear.
std::string hostile(int shape, int n) {
  std::string out;
  switch (shape) {
    case 0:  // deep nesting
      for (int i = 0; i < n; ++i) out += "<div>";
      out += "x";
      break;
    case 1:  // many sibling tags
      for (int i = 0; i < n; ++i) out += "<p>x</p>";
      break;
    case 2:  // attributes on one element
      out = "<p";
      for (int i = 0; i < n; ++i) out += " a" + std::to_string(i) + "=v";
      out += ">x</p>";
      break;
    case 3:  // style sheet
      out = "<style>";
      for (int i = 0; i < n; ++i) out += "p.c" + std::to_string(i) + "{color:#123;margin:0}/*c*/";
      out += "</style><p>x</p>";
      break;
    default:  // open formatting elements re-created after every paragraph
      out = "<p>";
      for (int i = 0; i < 64; ++i) out += "<b id=" + std::to_string(i) + ">";
      out += "</p>";
      for (int i = 0; i < n; ++i) out += "<p>x</p>";
      break;
  }
  return out;
}

void BM_SanitizeHostile(benchmark::State& state) {
  const std::string input = hostile(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    velmorant::html::SanitizedBody body = velmorant::html::sanitize_for_display(input, {});
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
  state.SetComplexityN(state.range(1));
}
// One family per shape so that each gets its own complexity fit.
#define VELMORANT_HOSTILE(shape)                                                                         \
  BENCHMARK(BM_SanitizeHostile)->Name("BM_SanitizeHostile/shape:" #shape)->ArgsProduct(                  \
      {{shape}, {1 << 12, 1 << 14, 1 << 16}})->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond)
VELMORANT_HOSTILE(0);
VELMORANT_HOSTILE(1);
VELMORANT_HOSTILE(2);
VELMORANT_HOSTILE(3);
VELMORANT_HOSTILE(4);

}  // namespace
