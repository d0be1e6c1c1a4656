// Throughput of the HTML tree layer on a generated newsletter of about 1 MB: parse into our tree
// and serialise back, and the nesting limiter's pass over the same text.
#include <benchmark/benchmark.h>

#include <string>

#include "velmorant/sanitize/depth.hpp"
#include "velmorant/sanitize/html_tree.hpp"

namespace {

// A table-laid-out marketing mail: header, repeated article blocks with images, links, inline
// styles and entities, and a footer; the shape newsletters and receipts have.
std::string newsletter(std::size_t target_bytes) {
  std::string html =
      "<style>body{margin:0}.btn{color:#fff;background:#0a6}@media (max-width:600px)"
      "{.col{width:100%!important}}</style>"
      "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" bgcolor=\"#f4f4f4\"><tr><td "
      "align=\"center\"><table width=\"600\" style=\"border-collapse:collapse\">";
  for (int i = 0; html.size() < target_bytes; ++i) {
    const std::string n = std::to_string(i);
    html += "<tr><td class=\"col\" style=\"padding:12px 24px;font-family:Arial,sans-serif;"
            "font-size:14px;color:#333333\"><h2 style=\"margin:0 0 8px\">Story " + n +
            " &amp; more</h2><img src=\"https://cdn.example.com/img/" + n +
            ".jpg\" width=\"552\" height=\"200\" alt=\"Picture " + n +
            "\" style=\"display:block\"><p>Lorem ipsum dolor sit amet, <b>consectetur</b> "
            "adipiscing elit &mdash; sed do <i>eiusmod</i> tempor incididunt ut labore et dolore "
            "magna aliqua.<br>Ut enim ad minim veniam, quis nostrud exercitation.</p>"
            "<p><a href=\"https://example.com/track?u=42&amp;s=" + n +
            "\" class=\"btn\" style=\"padding:8px 16px;text-decoration:none\">Read more</a>"
            "</p></td></tr>\n";
  }
  html += "</table><p style=\"font-size:11px;color:#999\">You receive this mail because you "
          "subscribed. <a href=\"https://example.com/unsubscribe\">Unsubscribe</a></p></td></tr>"
          "</table><img src=\"https://t.example.com/open.gif\" width=\"1\" height=\"1\">";
  return html;
}

const std::string& corpus() {
  static const std::string html = newsletter(1 << 20);
  return html;
}

void BM_HtmlTreeParseSerialise(benchmark::State& state) {
  const std::string& html = corpus();
  for (auto _ : state) {
    auto root = velmorant::html::parse_fragment(html);
    std::string out = velmorant::html::inner_html(*root);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_HtmlTreeParseSerialise)->Unit(benchmark::kMillisecond);

void BM_HtmlTreeParseOnly(benchmark::State& state) {
  const std::string& html = corpus();
  for (auto _ : state) {
    auto root = velmorant::html::parse_fragment(html);
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_HtmlTreeParseOnly)->Unit(benchmark::kMillisecond);

// The pre-parse pass every untrusted body pays: one count-only run that drops nothing here.
void BM_NestingLimitPass(benchmark::State& state) {
  const std::string& html = corpus();
  for (auto _ : state) {
    auto limited = velmorant::depth::limit_nesting(html);
    benchmark::DoNotOptimize(limited);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_NestingLimitPass)->Unit(benchmark::kMillisecond);

}  // namespace
