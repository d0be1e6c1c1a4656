// The presentation models' texts and conversions: a date or number text per call, and the
// composer's document both ways.
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>

#include "velmorant/models/app_number.hpp"
#include "velmorant/models/mail_date.hpp"

namespace {

using velmorant::models::AppNumber;
using velmorant::models::MailDate;

constexpr std::int64_t kNow = 1736942400000;  // 2025-01-15 12:00 UTC
constexpr std::int64_t kDay = 86'400'000;

// Ages from an hour to two years, so every rule of the text is taken.
void BM_MailDateText(benchmark::State& state) {
  const auto style = state.range(0) == 0 ? MailDate::Style::list : MailDate::Style::thread;
  std::int64_t ages[64];
  for (int i = 0; i < 64; ++i) ages[i] = (i * i * 3 + 1) * kDay / 5;
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(MailDate::text(kNow - ages[i++ & 63], style, kNow));
  }
}
BENCHMARK(BM_MailDateText)->Arg(0)->Arg(1);

void BM_AppNumberText(benchmark::State& state) {
  std::int64_t value = 1234567;
  for (auto _ : state) {
    benchmark::DoNotOptimize(AppNumber::text(value));
    value += 7919;
  }
}
BENCHMARK(BM_AppNumberText);

void BM_ByteCountText(benchmark::State& state) {
  std::uint64_t value = 1234567;
  for (auto _ : state) {
    benchmark::DoNotOptimize(AppNumber::byteCountText(value));
    value = value * 3 + 1;
  }
}
BENCHMARK(BM_ByteCountText);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("TZ", "Europe/London", 0);
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
