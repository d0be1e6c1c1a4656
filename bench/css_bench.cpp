// Style-sheet filter throughput on a generated newsletter style sheet of about 1 MB.
#include <benchmark/benchmark.h>

#include <string>

#include "velmorant/sanitize/css_filter.hpp"

namespace {

// Rules of the kind newsletter templates carry: resets, media queries for phones, dark-mode
// overrides, vendor prefixes, a few rules that the filter cuts.
std::string newsletter_sheet(std::size_t target) {
  std::string sheet = "<!--\n";
  std::size_t i = 0;
  while (sheet.size() < target) {
    const std::string n = std::to_string(i++);
    sheet += "/* block " + n + " */\n";
    sheet += ".m_" + n + " table.wrapper td.column-" + n +
             " {\n  padding: 0 12px 0 12px;\n  font-family: 'Helvetica Neue', Arial, "
             "sans-serif;\n  color: #333333 !important;\n  line-height: 1.5;\n}\n";
    sheet += "a.button-" + n + ":hover { background-color: #0a66c2; border-radius: 4px; }\n";
    sheet += "@media only screen and (max-width: 600px) {\n  .col-" + n +
             " { width: 100% !important; display: block; }\n  .hide-" + n +
             " { display: none; max-height: 0; overflow: hidden; }\n}\n";
    sheet += "@media (prefers-color-scheme: dark) { .dm-" + n +
             " { color: #eeeeee; background: #1c1c1e; } }\n";
    if (i % 7 == 0) sheet += ".hero-" + n + " { background-image: url(https://cdn.example.com/h" +
                             n + ".png); height: 100vh; position: relative; }\n";
    if (i % 11 == 0) sheet += "@media (max-height: 500px) { .tall-" + n + " { height: 40px; } }\n";
  }
  sheet += "-->\n";
  return sheet;
}

void BM_FilterStylesheet(benchmark::State& state) {
  const std::string sheet = newsletter_sheet(1 << 20);
  for (auto _ : state) {
    std::string out = velmorant::html::filter_stylesheet(sheet);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(sheet.size()));
}
BENCHMARK(BM_FilterStylesheet)->Unit(benchmark::kMillisecond);

}  // namespace
