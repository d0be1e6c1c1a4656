#include "velmorant/platform/ai_signpost_trace.hpp"

#include <fmt/format.h>

namespace velmorant::platform {

void AISignpostTrace::batchStart(std::uint8_t lane, std::uint32_t rows) {
  const Signposter& ai = Signposts::ai();
  // A batch still open when the next one starts is closed in the trace file, so that its begin
  // keeps a matching end; only the new batch stays open.
  if (interval_) ai.endInterval(*interval_, "replaced");
  const std::string message = Signposter::enabled() ? fmt::format("lane {}, {} rows", lane, rows) : std::string();
  interval_ = ai.beginInterval(Signposts::Name::AIBatch, message);
}

void AISignpostTrace::batchEnd(std::uint8_t, std::uint32_t) {
  if (!interval_) return;
  Signposts::ai().endInterval(*interval_);
  interval_.reset();
}

}  // namespace velmorant::platform
