// The composer's editor: a key press in a long draft, reading the draft back and loading it, the
// list renumbering pass and pasting a large page copied from a browser. Runs offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>

#include <algorithm>
#include <string>
#include <vector>

#include "velmorant/shell/compose/compose_highlighter.hpp"
#include "velmorant/shell/compose/compose_text_view.hpp"

namespace {

using velmorant::bindings::BlockKind;
using velmorant::bindings::ComposeDoc;
using velmorant::bindings::DocBlock;
using velmorant::bindings::TextBlock;
using velmorant::bindings::TextRun;
using velmorant::shell::ComposeTextView;

// The using-declaration makes the base class's paste handler public, so the paste benchmark can
// hand it a QMimeData directly and leave the system clipboard out of the measurement.
class BenchEditor final : public ComposeTextView {
 public:
  using ComposeTextView::insertFromMimeData;
};

// 86 bytes, counting the trailing space that keeps the bold word apart from the sentence.
constexpr const char* kSentence = "The quarterly figures arrived this morning and the numbers look better than expected. ";

// Paragraphs of about 90 bytes with a bold word now and then, until `bytes` of text.
ComposeDoc draftOf(std::size_t paragraphs) {
  ComposeDoc doc;
  for (std::size_t i = 0; i < paragraphs; ++i) {
    TextBlock block{BlockKind{BlockKind::Paragraph{}}, std::nullopt, {}};
    block.spans.push_back(TextRun{kSentence, false, false, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    // Paragraphs 0, 3, 6 and so on get a second, bold run of 10 bytes, which brings the average to
    // about 89 bytes a paragraph.
    if (i % 3 == 0) block.spans.push_back(TextRun{"Important.", true, false, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    doc.blocks.push_back(DocBlock{DocBlock::Text{std::move(block)}});
  }
  return doc;
}

// Integer division: 100,000 gives 1,052 paragraphs, which hold about 94,000 bytes of text.
std::size_t paragraphsFor(std::size_t bytes) { return bytes / 95; }

std::unique_ptr<BenchEditor> editorWith(const ComposeDoc& doc, bool shown) {
  auto editor = std::make_unique<BenchEditor>();
  velmorant::shell::configureComposeEditor(*editor);
  editor->resize(700, 500);
  // Showing comes before loading, so the event pass below also handles the window's first events.
  // Editors that stay hidden leave painting out of their timings.
  if (shown) editor->show();
  editor->load(doc);
  QCoreApplication::processEvents();  // the deferred spelling pass
  return editor;
}

// Sorts the caller's samples in place, so their order in time is lost. With no samples it sets no
// counters.
void percentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  // With 400 samples, 0.50 picks index 200 and 0.99 picks index 396. The min keeps the index
  // inside the vector even for q = 1.
  const auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

// One letter typed in the middle of a 5,000-paragraph draft: the key's handling, the direction
// check, the spelling of the paragraph and the layout of what changed.
void BM_ComposeKeystroke(benchmark::State& state) {
  auto editor = editorWith(draftOf(5000), true);
  QTextCursor cursor(editor->document()->findBlockByNumber(2500));
  cursor.movePosition(QTextCursor::EndOfBlock);
  editor->setTextCursor(cursor);
  std::vector<double> micros;
  int i = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    const QString letter = QString(QChar(u'a' + (i++ % 26)));
    // The key code stays Key_A while the text runs from a to z and starts over.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, letter);
    QApplication::sendEvent(editor.get(), &press);
    // repaint() paints at once, where update() would only queue it, so the cost of drawing falls
    // inside this sample.
    editor->viewport()->repaint();
    micros.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
  }
  percentiles(state, micros);
}
// The fixed count gives the percentiles 400 samples and limits how far the edited paragraph grows,
// as nothing removes the typed letters.
BENCHMARK(BM_ComposeKeystroke)->Unit(benchmark::kMillisecond)->Iterations(400);

void BM_ComposeCurrentEdit(benchmark::State& state) {
  auto editor = editorWith(draftOf(paragraphsFor(static_cast<std::size_t>(state.range(0)))), false);
  for (auto _ : state) benchmark::DoNotOptimize(editor->composeDoc());
}
BENCHMARK(BM_ComposeCurrentEdit)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_ComposeLoad(benchmark::State& state) {
  const ComposeDoc doc = draftOf(paragraphsFor(static_cast<std::size_t>(state.range(0))));
  auto editor = editorWith(ComposeDoc{}, false);
  // The same editor is reused, so only the first pass loads into an empty document; each later one
  // also pays for replacing the previous draft.
  for (auto _ : state) editor->load(doc);
}
BENCHMARK(BM_ComposeLoad)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// 2,000 numbered items after a new first item: every marker is rewritten.
void BM_ComposeRenumberLists(benchmark::State& state) {
  ComposeDoc doc;
  for (int i = 0; i < 2000; ++i) {
    doc.blocks.push_back(DocBlock{DocBlock::Text{TextBlock{BlockKind{BlockKind::Number{0}}, std::nullopt,
        {TextRun{"item text", false, false, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt}}}}});
  }
  auto editor = editorWith(ComposeDoc{}, false);
  for (auto _ : state) {
    state.PauseTiming();
    // Reloading drops the item added by the previous pass. Without it the list would grow each
    // time, and the cost with it.
    editor->load(doc);
    QTextCursor cursor(editor->document());
    // Taken before anything is inserted, while the first fragment still belongs to the loaded
    // first item, so the new marker gets that fragment's format.
    QTextCharFormat marker = editor->document()->firstBlock().begin().fragment().charFormat();
    cursor.insertText(QStringLiteral("1.\t"), marker);
    cursor.insertText(QStringLiteral("new"), ComposeTextView::defaultTypingAttributes(false));
    // Splits the new text from the old first item, which now comes second. The numbers then read
    // 1, 1, 2, up to 2000, and the pass has to turn them into 1 to 2001.
    cursor.insertBlock();
    state.ResumeTiming();
    editor->renumberLists();
  }
}
BENCHMARK(BM_ComposeRenumberLists)->Unit(benchmark::kMillisecond);

// The walk alone, when every number is right already.
void BM_ComposeRenumberListsUnchanged(benchmark::State& state) {
  ComposeDoc doc;
  for (int i = 0; i < 2000; ++i) {
    // The Number value cycles through 0, 1 and 2, so neighbouring items always differ in it.
    doc.blocks.push_back(DocBlock{DocBlock::Text{TextBlock{BlockKind{BlockKind::Number{static_cast<std::uint8_t>(i % 3)}},
        std::nullopt, {TextRun{"item text", false, false, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt}}}}});
  }
  auto editor = editorWith(doc, false);
  // No reload is needed between passes, because a pass that finds the numbers right leaves the
  // same input for the next.
  for (auto _ : state) editor->renumberLists();
}
BENCHMARK(BM_ComposeRenumberListsUnchanged)->Unit(benchmark::kMillisecond);

QString browserHtml(std::size_t bytes) {
  QString html = QStringLiteral("<html><head><style>p{margin:0 0 8px}</style></head><body>");
  int i = 0;
  // size() counts UTF-16 units, which equal bytes here because the markup is all ASCII. The last
  // round may overshoot the target, and the closing tags come on top.
  while (static_cast<std::size_t>(html.size()) < bytes) {
    html += QStringLiteral("<p style=\"font-family: Georgia, serif; font-size: 16px\">Paragraph %1 with "
                           "<b>bold</b>, <i>italic</i>, <a href=\"https://example.com/%1\">a link</a> and "
                           "<span style=\"color:#d00000\">red text</span> in a page copied from a browser.</p>")
                .arg(i++);
    // i has already moved on, so the list and table first follow paragraph 19, then 39.
    if (i % 20 == 0) html += QStringLiteral("<ul><li>one</li><li>two</li></ul><table><tr><td>a</td><td>b</td></tr></table>");
  }
  return html + QStringLiteral("</body></html>");
}

void BM_ComposePasteBrowserHtml(benchmark::State& state) {
  QMimeData data;
  data.setHtml(browserHtml(1'000'000));
  auto editor = editorWith(ComposeDoc{}, false);
  for (auto _ : state) {
    state.PauseTiming();
    // Empties the editor outside the timed part, so that each paste starts from the same state;
    // the MIME data is built once and shared by all passes.
    editor->load(ComposeDoc{});
    state.ResumeTiming();
    editor->insertFromMimeData(&data);
  }
}
BENCHMARK(BM_ComposePasteBrowserHtml)->Unit(benchmark::kMillisecond);

}  // namespace
