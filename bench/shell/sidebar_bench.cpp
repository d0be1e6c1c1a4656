// The label picker's rows for every letter typed: 500 labels in a few groups, on five threads,
// refiltered with an empty filter, with words that match many labels and few, and with accents
// to fold (the goal is under 5 ms per call).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "velmorant/shell/labels/label_picker.hpp"

namespace {

using namespace velmorant;

bindings::LabelList catalogue(int count) {
  static const char* const words[] = {"Project", "Café", "Receipts", "Travel", "Family", "Клиенты", "عمل", "Invoices",
                                      "Later", "Waiting"};
  bindings::LabelList list;
  for (int g = 0; g < 5; ++g) {
    bindings::LabelGroupInfo group;
    group.id = 100 + g;
    group.name = "Group " + std::to_string(g);
    group.exclusive = g == 0;
    list.groups.push_back(group);
  }
  for (int i = 0; i < count; ++i) {
    bindings::LabelInfo label;
    label.id = i + 1;
    label.name = std::string(words[i % 10]) + " " + std::to_string(i);
    label.colour = static_cast<bindings::LabelColour>(i % 14);
    label.scope = i % 7 == 0 ? bindings::LabelScope::local : bindings::LabelScope::server;
    if (i % 3 != 0) label.group = 100 + i % 5;
    list.labels.push_back(label);
  }
  return list;
}

void BM_LabelPickerRows(benchmark::State& state) {
  const auto list = catalogue(500);
  std::vector<bindings::LabelUse> uses;
  for (int i = 0; i < 500; i += 4) uses.push_back({i + 1, static_cast<std::uint32_t>(1 + i % 5)});
  shell::labels::LabelPicker picker(
      5, list, [&] { return uses; }, [](std::int64_t, bool) {}, shell::labels::LabelPicker::Provider{"Gmail", "label"},
      [&] { return std::optional<bindings::LabelList>(list); },
      [](const std::string&, bool) { return std::optional<std::int64_t>(); });
  const std::vector<std::string> filters{"", "c", "ca", "caf", "cafe", "project 4", "zz", "  travel  "};
  std::size_t rows = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    auto shown = picker.rows(filters[next]);
    rows += shown.size();
    benchmark::DoNotOptimize(shown);
    next = (next + 1) % filters.size();
  }
  state.counters["rows"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LabelPickerRows)->Unit(benchmark::kMillisecond);

// The worst case alone: every label listed (the palette opens with an empty filter).
void BM_LabelPickerRowsUnfiltered(benchmark::State& state) {
  const auto list = catalogue(500);
  shell::labels::LabelPicker picker(
      5, list, [] { return std::vector<bindings::LabelUse>{}; }, [](std::int64_t, bool) {}, std::nullopt,
      [&] { return std::optional<bindings::LabelList>(list); }, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(picker.rows(""));
}
BENCHMARK(BM_LabelPickerRowsUnfiltered)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
