// Resident memory a local model gives back on `unload`: for the generation and the embedding
// runtime on the tiny models (or the GGUF files named by VELMORANT_BENCH_MODEL and
// VELMORANT_BENCH_EMBEDDING_MODEL), each round loads the model, runs one call, unloads it and reads
// the process's resident set before, while loaded and after. Prints the median of each over the
// rounds, the 90th percentile of after/before, and the median after against the process before
// its first load (the first load, which also starts llama.cpp's backend, is not a round).
//
//   velmorant_ai_memory_bench [rounds]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "velmorant/ai/llama/local_embedding_runtime.hpp"
#include "velmorant/ai/llama/local_model_runtime.hpp"
#include "velmorant/build_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace velmorant;

double rss_mb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

double at(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

fs::path model(const char* variable, const char* tiny) {
  if (const char* given = std::getenv(variable); given != nullptr && *given != '\0') return given;
  return fs::path(VELMORANT_TINY_MODELS_DIR) / tiny;
}

struct Runtime {
  const char* name;
  fs::path file;
  // Loads the model, runs one call, calls `loaded`, then unloads; false when the call failed.
  std::function<bool(const fs::path&, const std::function<void()>& loaded)> round;
};

bool generation_round(const fs::path& file, const std::function<void()>& loaded) {
  ai::llama::LocalModelRuntime rt({file, "chatml"});
  auto chosen = block_on(rt.choose({"Pick one.", {}, "a or b"}, {"A", "B"}));
  loaded();
  rt.unload();
  return chosen.has_value();
}

bool embedding_round(const fs::path& file, const std::function<void()>& loaded) {
  ai::llama::LocalEmbeddingRuntime rt({file, "bench", "bench", nullptr});
  auto vectors = block_on(rt.embed({{"A short text to embed."}, false, WorkPriority::Background}));
  loaded();
  rt.unload();
  return vectors.has_value();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  const Runtime runtimes[] = {
      {"generation", model("VELMORANT_BENCH_MODEL", "tiny-gen.gguf"), generation_round},
      {"embedding", model("VELMORANT_BENCH_EMBEDDING_MODEL", "tiny-embed.gguf"), embedding_round},
  };
  // The process before any model: what a model leaves behind shows against this too.
  const double first = rss_mb();
  // The backend starts once per process; what it keeps is not any model's.
  for (const auto& runtime : runtimes) {
    if (!runtime.round(runtime.file, [] {})) {
      std::fprintf(stderr, "%s: %s does not load\n", runtime.name, runtime.file.c_str());
      return 1;
    }
  }
  std::printf("%-10s %-16s %6s %10s %10s %10s %12s %6s %11s\n", "runtime", "file", "rounds", "before MB",
              "loaded MB", "after MB", "after/before", "p90", "after/first");
  for (const auto& runtime : runtimes) {
    std::vector<double> before, loaded, after, ratio;
    for (int i = 0; i < rounds; ++i) {
      const double b = rss_mb();
      double l = 0;
      runtime.round(runtime.file, [&] { l = rss_mb(); });
      const double a = rss_mb();
      before.push_back(b);
      loaded.push_back(l);
      after.push_back(a);
      ratio.push_back(a / b);
    }
    std::printf("%-10s %-16s %6d %10.1f %10.1f %10.1f %12.3f %6.3f %11.3f\n", runtime.name,
                runtime.file.filename().c_str(), rounds, at(before, 0.5), at(loaded, 0.5), at(after, 0.5), at(ratio, 0.5),
                at(ratio, 0.9), at(after, 0.5) / first);
  }
  return 0;
}
