// The shell's work per key press: matching a stroke against the core's default bindings, and the
// palette's rows for each text typed into it, over the core's own catalogue.
#include <benchmark/benchmark.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "velmorant/shell/commands/command_registry.hpp"
#include "velmorant/shell/palette/palette_model.hpp"

namespace {

using velmorant::bindings::CommandId;
using velmorant::shell::CommandRegistry;
using velmorant::shell::FocusContext;
using velmorant::shell::KeyStroke;
using velmorant::shell::PaletteModel;

const CommandRegistry& registry() {
  static const CommandRegistry instance = CommandRegistry::fromCore();
  return instance;
}

// A mix of presses: bound letters, a chord and its second key, modified keys, named keys,
// punctuation with shift, and keys bound to nothing (which walk the whole list twice).
void BM_CommandRegistryMatch(benchmark::State& state) {
  struct Press {
    KeyStroke stroke;
    std::optional<std::string> prefix;
    FocusContext focus;
  };
  const std::array<Press, 10> presses{{
      {{"j"}, std::nullopt, FocusContext::list},
      {{"e"}, std::nullopt, FocusContext::thread},
      {{"g"}, std::nullopt, FocusContext::list},
      {{"i"}, "g", FocusContext::list},
      {{"Return", true}, std::nullopt, FocusContext::compose},
      {{"#", false, true}, std::nullopt, FocusContext::list},
      {{"Escape"}, std::nullopt, FocusContext::compose},
      {{"q"}, std::nullopt, FocusContext::list},
      {{"w", true, true, true}, std::nullopt, FocusContext::thread},
      {{"F6"}, std::nullopt, FocusContext::thread},
  }};
  const auto& commands = registry();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& press = presses[i++ % presses.size()];
    benchmark::DoNotOptimize(commands.match(press.stroke, press.prefix, press.focus));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_CommandRegistryMatch);

// The palette's rows for each text as it is typed, letter by letter, with the window's veto
// asked for every match (it answers only for the update check).
void BM_PaletteModelItems(benchmark::State& state) {
  const PaletteModel model(registry());
  std::vector<std::string> typed;
  for (const std::string word : {"archive", "move to fol", "snz", "go to inb", "reply all", "xq"}) {
    for (std::size_t length = 0; length <= word.size(); ++length) typed.push_back(word.substr(0, length));
  }
  const PaletteModel::Reason reason = [](CommandId id) -> std::optional<std::string> {
    if (id == CommandId::checkForUpdates) return std::string("Checking for updates…");
    return std::nullopt;
  };
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(model.items(typed[i++ % typed.size()], true, 9, reason));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_PaletteModelItems);

}  // namespace

BENCHMARK_MAIN();
