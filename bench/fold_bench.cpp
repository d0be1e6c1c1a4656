// Search folding throughput on mixed Latin and Arabic mail text, alone and through the vl_norm
// tokenizer of an FTS5 insert; name keys per contact.
#include <benchmark/benchmark.h>

#include <string>

#include "velmorant/sanitize/names.hpp"
#include "velmorant/store/foundation/connection_setup.hpp"
#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/fold.hpp"

namespace {

using velmorant::db::Connection;
using velmorant::db::OpenMode;

// About 64 KiB of text: English sentences, voweled Arabic with tatweel and articles,
// Arabic-Indic digits, a presentation-form ligature and full-width letters.
std::string mixed_text() {
  const std::string paragraph =
      "Please find the attached report for the quarterly review, caf\u00E9 meeting at 10:30. "
      "\u0645\u064E\u0631\u0652\u062D\u064E\u0628\u064B\u0627 \u0628\u0627\u0644\u062C\u0645\u064A\u0639\u060C "
      "\u0623\u0631\u0633\u0644\u062A \u0627\u0644\u062A\u0642\u0631\u064A\u0640\u0640\u0631 "
      "\u0648\u0627\u0644\u0645\u0631\u0641\u0642\u0627\u062A \u0631\u0642\u0645 \u0661\u0662\u0663 "
      "\uFEFB \uFF21\uFF22\uFF23 \u200F\u0645\u062F\u0631\u0633\u0629 \u0627\u0644\u0623\u0637\u0641\u0627\u0644.\n";
  std::string text;
  while (text.size() < 64 * 1024) text += paragraph;
  return text;
}

void BM_FoldText(benchmark::State& state) {
  const std::string text = mixed_text();
  for (auto _ : state) {
    auto folded = velmorant::fold::fold_text(text);
    benchmark::DoNotOptimize(folded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FoldText);

void BM_FoldWithOffsets(benchmark::State& state) {
  const std::string text = mixed_text();
  for (auto _ : state) {
    auto folded = velmorant::fold::fold_with_offsets(text);
    benchmark::DoNotOptimize(folded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FoldWithOffsets);

// One document per iteration through an FTS5 insert: the vl_norm tokenizer against plain
// unicode61 (argument 0) shows the folding's share of indexing.
void BM_FtsInsert(benchmark::State& state) {
  const bool folded = state.range(0) == 1;
  auto conn = Connection::open("", OpenMode::Memory);
  if (!conn || !velmorant::db::configure_connection(**conn)) {
    state.SkipWithError("open failed");
    return;
  }
  auto& c = **conn;
  const auto created = c.exec(folded ? "CREATE VIRTUAL TABLE doc USING fts5(body, tokenize='vl_norm remove_diacritics 2')"
                                     : "CREATE VIRTUAL TABLE doc USING fts5(body, tokenize='unicode61 remove_diacritics 2')");
  if (!created) {
    state.SkipWithError("create failed");
    return;
  }
  const std::string text = mixed_text().substr(0, 8 * 1024);
  for (auto _ : state) {
    if (!c.execute("INSERT INTO doc(body) VALUES (?1)", text)) state.SkipWithError("insert failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(folded ? "vl_norm" : "unicode61");
}
BENCHMARK(BM_FtsInsert)->Arg(0)->Arg(1);

void BM_TextNameKeys(benchmark::State& state) {
  const std::string names[] = {"Karim Smith", "\u0623\u062D\u0645\u062F \u0627\u0644\u062D\u0633\u0646",
                               "john.smith@example.com", "Fatimah Al-Zahra"};
  for (auto _ : state) {
    for (const auto& n : names) benchmark::DoNotOptimize(velmorant::names::text_name_keys(n));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * std::size(names)));
}
BENCHMARK(BM_TextNameKeys);

}  // namespace
