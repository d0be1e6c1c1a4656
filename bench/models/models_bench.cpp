// The presentation models' texts and conversions: a date or number text per call, and the
// composer's document both ways.
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>

#include "support/test_compose_renderer.hpp"
#include "velmorant/models/app_number.hpp"
#include "velmorant/models/compose_markup.hpp"
#include "velmorant/models/mail_date.hpp"

namespace {

using velmorant::models::AppNumber;
using velmorant::models::MailDate;

constexpr std::int64_t kNow = 1736942400000;  // 2025-01-15 12:00 UTC
constexpr std::int64_t kDay = 86'400'000;

// Ages from an hour to two years, so every rule of the text is taken.
void BM_MailDateText(benchmark::State& state) {
  // Argument 0 times the list style, argument 1 the thread style.
  const auto style = state.range(0) == 0 ? MailDate::Style::list : MailDate::Style::thread;
  std::int64_t ages[64];
  // Steps grow with the square of i, so recent ages lie close together: i = 0 gives a fifth of a
  // day (4.8 hours), i = 1 gives 19.2 hours, i = 63 gives 2,381.6 days. The product needs kDay's
  // 64 bits.
  for (int i = 0; i < 64; ++i) ages[i] = (i * i * 3 + 1) * kDay / 5;
  int i = 0;
  for (auto _ : state) {
    // The mask cycles through the 64 ages and works only while their count is a power of two.
    // Passing kNow keeps the age independent of the clock.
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
    // Roughly tripling moves the value through the magnitudes (1234567, 3703702, 11111107); past
    // 64 bits the unsigned type wraps, which is well defined.
    value = value * 3 + 1;
  }
}
BENCHMARK(BM_ByteCountText);

// A composed letter of 2,000 blocks: paragraphs of styled runs with a link, nested lists, quotes
// and the odd table.
std::vector<velmorant::bindings::DocBlock> letter(int blocks) {
  using namespace velmorant::bindings;
  std::vector<DocBlock> out;
  for (int i = 0; i < blocks; ++i) {
    // Tested before the switch, so a table takes the place of whatever i % 7 would choose; 2,000
    // blocks hold 20 tables, the first at i = 96.
    if (i % 97 == 96) {
      TableBlock table;
      table.headerRows = 1;
      out.push_back(DocBlock{DocBlock::Table{table}});
      continue;
    }
    TextBlock block;
    // Remainders 0, 4, 5 and 6 fall to paragraphs. Bullet levels vary with i % 3: blocks 1, 8 and
    // 15 get 1, 2 and 0.
    switch (i % 7) {
      case 1: block.kind = BlockKind{BlockKind::Bullet{static_cast<std::uint8_t>(i % 3)}}; break;
      case 2: block.kind = BlockKind{BlockKind::Number{static_cast<std::uint8_t>(i % 2)}}; break;
      case 3: block.kind = BlockKind{BlockKind::Quote{}}; break;
      default: block.kind = BlockKind{BlockKind::Paragraph{}};
    }
    TextRun plain;
    plain.text = "Thanks for the notes on the quarterly plan; ";
    TextRun bold = plain;
    bold.text = "the second draft";
    bold.bold = true;
    TextRun link = plain;
    link.text = "is here";
    link.link = "https://example.com/plan/" + std::to_string(i);
    TextRun tail = plain;
    // Every fifth text block mixes Hebrew with Latin text and has a line break inside the run, so
    // right-to-left text and multi-line blocks are converted too.
    tail.text = i % 5 == 0 ? "\u05E9\u05DC\u05D5\u05DD and more.\nA second line." : " and more.";
    tail.color = TextColor::blue;
    block.spans = {plain, bold, link, tail};
    out.push_back(DocBlock{DocBlock::Text{block}});
  }
  return out;
}

void BM_ComposeMarkupToText(benchmark::State& state) {
  const auto blocks = letter(static_cast<int>(state.range(0)));
  const velmorant::models::testing::TestComposeRenderer renderer;
  QTextDocument document;
  for (auto _ : state) {
    velmorant::models::ComposeMarkup::write(document, blocks, renderer);
    benchmark::DoNotOptimize(document.blockCount());
  }
}
BENCHMARK(BM_ComposeMarkupToText)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_ComposeMarkupToDocument(benchmark::State& state) {
  const velmorant::models::testing::TestComposeRenderer renderer;
  // Built once outside the loop, so only the way back to blocks is timed.
  const auto document = velmorant::models::ComposeMarkup::attributedText(letter(static_cast<int>(state.range(0))), renderer);
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmorant::models::ComposeMarkup::document(*document, renderer));
  }
}
BENCHMARK(BM_ComposeMarkupToDocument)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("TZ", "Europe/London", 0);
  // Built after the environment is set, because Qt picks its platform plugin here, and before any
  // benchmark creates a QTextDocument. Both setenv calls pass 0, so values already set win.
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
