// Our side of bench/compare_sanitizers.sh: loads the corpus files of a directory (sorted by name)
// and, for each line read on standard input, sanitises the whole corpus once:
//   "warmup" -> one untimed pass, answers "ok";
//   "round"  -> one pass timed by wall clock, answers the pass's seconds and then each message's
//               milliseconds, space-separated, in corpus order.
// The other sanitisers in the script answer the same commands, so that the script can interleave
// their rounds. `sanitize_worker --write-corpus DIR` writes the benchmark corpus there instead
// (the one bench/sanitize_bench.cpp measures), for every tool to read.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "mail_corpus.hpp"
#include "velmorant/sanitize/sanitizer.hpp"

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--write-corpus") {
    velmorant::bench::write_corpus(velmorant::bench::sanitizer_corpus(), argv[2]);
    return 0;
  }
  if (argc != 2) {
    std::cerr << "usage: sanitize_worker CORPUS_DIR | --write-corpus DIR\n";
    return 2;
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::vector<std::string> docs;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    docs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const velmorant::html::SanitizeOptions options{};
  std::size_t sink = 0;
  std::vector<double> times(docs.size());
  std::string command;
  while (std::getline(std::cin, command)) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    for (std::size_t i = 0; i < docs.size(); ++i) {
      const auto t = clock::now();
      sink += velmorant::html::sanitize_for_display(docs[i], options).html.size();
      times[i] = std::chrono::duration<double, std::milli>(clock::now() - t).count();
    }
    const double elapsed = std::chrono::duration<double>(clock::now() - start).count();
    if (command == "warmup") {
      std::cout << "ok" << std::endl;
      continue;
    }
    std::cout << elapsed;
    for (const double t : times) std::cout << ' ' << t;
    std::cout << std::endl;
  }
  return sink == 0 ? 1 : 0;
}
