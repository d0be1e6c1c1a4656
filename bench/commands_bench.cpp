// Building the command catalogue and the default key bindings, which the application asks for when
// it builds its menus, palette and shortcut sheet (fresh owned values on every call).
#include <benchmark/benchmark.h>

#include "velmorant/core/commands/catalogue.hpp"
#include "velmorant/core/commands/key_bindings.hpp"

namespace velmorant {
namespace {

void BM_CommandCatalogue(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<CommandInfo> entries = commands::catalogue();
    benchmark::DoNotOptimize(entries.data());
  }
}
BENCHMARK(BM_CommandCatalogue);

void BM_KeyBindings(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<KeyBinding> bindings = commands::key_bindings();
    benchmark::DoNotOptimize(bindings.data());
  }
}
BENCHMARK(BM_KeyBindings);

}  // namespace
}  // namespace velmorant
