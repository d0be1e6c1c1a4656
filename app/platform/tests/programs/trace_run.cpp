// Writes signposts the way a run of the application does: launch intervals and events on the
// main thread, interaction intervals on other threads, AI batches (one replaced, one left open
// when the process ends), then leaves through `std::exit` or `std::quick_exit` ("quick").
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "velmorant/platform/ai_signpost_trace.hpp"
#include "velmorant/platform/signposts.hpp"

using namespace velmorant::platform;

int main(int argc, char** argv) {
  const auto launch = Signposts::launch().beginInterval(Signposts::Name::Launch);
  const auto core = Signposts::launch().beginInterval(Signposts::Name::CoreInit, "data \"dir\"\n");
  Signposts::launch().endInterval(core);
  Signposts::launch().emitEvent(Signposts::Name::FirstCommit);
  Signposts::launch().endInterval(launch);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([] {
      for (int j = 0; j < 50; ++j) {
        const auto outer = Signposts::interaction().beginInterval(Signposts::Name::Command);
        const auto inner = Signposts::rendering().beginInterval(Signposts::Name::RenderBody);
        Signposts::rendering().endInterval(inner);
        Signposts::interaction().endInterval(outer);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  AISignpostTrace trace;
  trace.batchStart(1, 20);
  trace.batchStart(2, 30);
  trace.batchEnd(2, 30);
  trace.batchEnd(2, 30);
  // An interval begun on one thread and ended on another.
  const auto search = Signposts::interaction().beginInterval(Signposts::Name::Search);
  std::thread([&] { Signposts::interaction().endInterval(search); }).join();
  trace.batchStart(3, 40);  // still open when the process ends
  if (argc > 1 && std::strcmp(argv[1], "quick") == 0) std::quick_exit(0);
  std::exit(0);
}
