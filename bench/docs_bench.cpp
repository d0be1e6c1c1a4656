// Reading and writing the largest stored documents: a long compose document and a message-state
// map of many messages.
#include <benchmark/benchmark.h>

#include "velmorant/store/documents/compose_doc.hpp"
#include "velmorant/store/documents/message_state.hpp"

namespace velmorant {
namespace {

ComposeDoc large_doc(int paragraphs) {
  ComposeDoc doc;
  for (int i = 0; i < paragraphs; ++i) {
    TextBlock b{i % 5 == 0 ? BlockKind::bullet(static_cast<std::uint8_t>(i % 3)) : BlockKind::paragraph(),
                i % 7 == 0 ? std::optional<TextDirection>(TextDirection::rtl) : std::nullopt,
                {}};
    b.spans.push_back(TextRun{.text = "Quarterly numbers for the \"north\" region, line " + std::to_string(i) + ": "});
    b.spans.push_back(TextRun{.text = "up 4.5%", .bold = true, .font = FontChoice::serif, .color = TextColor::green});
    b.spans.push_back(TextRun{.text = " \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 see https://example.org/r?id=" + std::to_string(i),
                              .underline = true,
                              .link = "https://example.org/r?id=" + std::to_string(i)});
    doc.blocks.emplace_back(std::move(b));
    if (i % 100 == 99) {
      TableBlock t;
      t.header_rows = 1;
      for (int r = 0; r < 8; ++r) {
        TableRow row;
        for (int c = 0; c < 4; ++c) {
          row.cells.push_back(TableCell{{TextBlock{BlockKind::paragraph(), std::nullopt, {TextRun{.text = "cell " + std::to_string(r * 4 + c)}}}},
                                        static_cast<std::uint8_t>(c == 3 ? 2 : 1), 1});
        }
        t.rows.push_back(std::move(row));
      }
      doc.blocks.emplace_back(std::move(t));
    }
  }
  return doc;
}

MessageStateMap large_map(int messages) {
  MessageStateMap map;
  for (int i = 0; i < messages; ++i) {
    std::int64_t id = 1000000 + i * 7;
    switch (i % 5) {
      case 0: map[id] = MessageState{MessageState::Containers{{3, 17, 40 + i % 9}}}; break;
      case 1: map[id] = MessageState{MessageState::Read{i % 2 == 0}}; break;
      case 2: map[id] = MessageState{MessageState::Flag{true}}; break;
      case 3: map[id] = MessageState{MessageState::Labels{{5, 6, 7, 8, 100 + i % 13}}}; break;
      default: map[id] = MessageState{MessageState::Draft{"r-" + std::to_string(i)}}; break;
    }
  }
  return map;
}

void BM_ComposeDocWrite(benchmark::State& state) {
  const ComposeDoc doc = large_doc(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = json::compose_doc_to_json(doc);
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ComposeDocWrite)->Arg(2000);

void BM_ComposeDocRead(benchmark::State& state) {
  const std::string text = json::compose_doc_to_json(large_doc(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto doc = json::parse_compose_doc(text);
    if (!doc) state.SkipWithError("unreadable compose document");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ComposeDocRead)->Arg(2000);

void BM_MessageStateWrite(benchmark::State& state) {
  const MessageStateMap map = large_map(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = outbox::inverse_to_json(map);
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_MessageStateWrite)->Arg(10000);

void BM_MessageStateRead(benchmark::State& state) {
  const std::string text = outbox::inverse_to_json(large_map(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto map = outbox::parse_inverse_json(text);
    if (!map) state.SkipWithError("unreadable message-state map");
    benchmark::DoNotOptimize(map);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MessageStateRead)->Arg(10000);

}  // namespace
}  // namespace velmorant
