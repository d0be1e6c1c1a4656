// velmorant-triage-eval MODEL SETS_DIR BASELINE [VERDICTS_TSV]
//
// Runs the triage prompt with the local model at MODEL over the four case sets in SETS_DIR,
// compares the run with BASELINE and prints the report. Progress goes to standard error; the
// per-case verdicts are written to VERDICTS_TSV when given. Exit status: 0 gate passed, 1 gate
// failed, 2 the run could not be made (the error is printed).
#include <cstdio>
#include <fstream>
#include <string>

#include "velmorant/ai/eval.hpp"

int main(int argc, char** argv) {
  using namespace velmorant;
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: %s MODEL SETS_DIR BASELINE [VERDICTS_TSV]\n", argv[0]);
    return 2;
  }
  auto report = ai::eval::run_triage_eval(argv[1], argv[2], argv[3], ai::eval::local_model_loader(),
                                          [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  if (!report) {
    std::fprintf(stderr, "%s\n", report.error().display().c_str());
    return 2;
  }
  std::printf("%s\n", report->text.c_str());
  if (argc == 5) {
    std::ofstream out(argv[4], std::ios::binary);
    out << report->verdicts_tsv;
    if (!out) {
      std::fprintf(stderr, "could not write %s\n", argv[4]);
      return 2;
    }
  }
  return report->failures.empty() ? 0 : 1;
}
