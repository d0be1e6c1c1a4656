// Mail bodies of 100 KB, 200 KB and 1 MB rendered into a pooled mail view: the time from the render call to
// its completion and to the first reported height, p50 and p95 over the iterations. Runs a real
// web engine, so it needs a display (xvfb-run -a) and QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox as
// root.
#include <chrono>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include "support/samples.hpp"
#include "velmorant/render/mail_schemes.hpp"
#include "velmorant/render/mail_web_view_pool.hpp"

namespace {

using velmorant::bench_support::percentile;
using namespace velmorant::render;

// A body like a long newsletter: paragraphs, links, a table, inline styles; `bytes` long.
QString body(std::size_t bytes) {
  QString page = QStringLiteral("<!doctype html><html><head><style>p{margin:0 0 8px} td{padding:4px}</style>"
                                "</head><body>");
  int n = 0;
  while (static_cast<std::size_t>(page.size()) < bytes) {
    page += QStringLiteral("<p style=\"color:#333\">Paragraph %1 of the weekly update, with <a href=\"https://"
                           "example.test/%1\">a link</a> and <b>some</b> <i>styled</i> words that wrap "
                           "across the width of the reader.</p>")
                .arg(++n);
    if (n % 20 == 0) {
      page += QStringLiteral("<table><tr><td>Item</td><td>Price</td></tr><tr><td>Thing %1</td><td>%1.00</td>"
                             "</tr></table><img src=\"vl-cid:logo%1@example.test\" width=\"40\" height=\"20\">")
                  .arg(n);
    }
  }
  return page + QStringLiteral("</body></html>");
}

void renderBody(benchmark::State& state) {
  static auto rules = CompiledContentRules::compile();
  MailWebViewPool pool(*rules, 1, nullptr, MailBodyLayout{});
  MailWebView* view = pool.take();
  view->webView()->show();
  (void)QTest::qWaitForWindowExposed(view->webView());
  const QString document = body(static_cast<std::size_t>(state.range(0)));
  std::vector<double> done;
  std::vector<double> firstHeight;
  for (auto _ : state) {
    QElapsedTimer timer;
    std::optional<double> loaded;
    std::optional<double> height;
    view->onContentHeight = [&](double) {
      if (!height) height = timer.nsecsElapsed() / 1e6;
    };
    timer.start();
    view->render(document, false, nullptr, [&](RenderResult) { loaded = timer.nsecsElapsed() / 1e6; });
    while (!loaded || !height) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    state.SetIterationTime(*loaded / 1e3);
    done.push_back(*loaded);
    firstHeight.push_back(*height);
  }
  state.counters["done_p50_ms"] = percentile(done, 0.5);
  state.counters["done_p95_ms"] = percentile(done, 0.95);
  state.counters["height_p50_ms"] = percentile(firstHeight, 0.5);
  state.counters["height_p95_ms"] = percentile(firstHeight, 0.95);
  pool.recycle(view);
}
BENCHMARK(renderBody)->Name("MailWebView.render")->Arg(100 * 1000)->Arg(200 * 1000)->Arg(1000 * 1000)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

int main(int argc, char** argv) {
  registerMailSchemes();
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
