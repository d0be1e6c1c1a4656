// Performance intervals and events for a profiler. With VELMORANT_TRACE naming a file, every
// interval begin ("B"), end ("E") and event ("i") is written there in the Trace Event JSON format
// (a JSON array, closed when the process ends or `closeTrace` runs); without it, each call costs
// one atomic load.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmorant::platform {

// An open interval: what its end needs.
struct SignpostInterval {
  const char* name = "";
  const char* category = "";
  std::uint64_t thread = 0;  // the thread the interval began on; its end is written on the same lane
  std::uint64_t id = 0;
};

class Signposter {
 public:
  explicit constexpr Signposter(const char* category) : category_(category) {}

  [[nodiscard]] const char* category() const { return category_; }
  // Whether a trace file is being written.
  [[nodiscard]] static bool enabled();

  [[nodiscard]] SignpostInterval beginInterval(const char* name, std::string_view message = {}) const;
  void endInterval(const SignpostInterval& interval, std::string_view message = {}) const;
  void emitEvent(const char* name, std::string_view message = {}) const;

 private:
  const char* category_;
};

namespace Signposts {

inline constexpr std::string_view subsystem = "co.tevrin.velmorant";

[[nodiscard]] const Signposter& launch();
[[nodiscard]] const Signposter& rendering();
[[nodiscard]] const Signposter& interaction();
[[nodiscard]] const Signposter& ai();

namespace Name {
inline constexpr const char* Launch = "Launch";
inline constexpr const char* CoreInit = "CoreInit";
inline constexpr const char* FirstWindow = "FirstWindow";
inline constexpr const char* FirstCommit = "FirstCommit";
inline constexpr const char* FirstFrame = "FirstFrame";
inline constexpr const char* RenderBody = "RenderBody";
inline constexpr const char* CursorMove = "CursorMove";
inline constexpr const char* Command = "Command";
inline constexpr const char* Undo = "Undo";
inline constexpr const char* OpenThread = "OpenThread";
inline constexpr const char* OpenThreadFrame = "OpenThreadFrame";
inline constexpr const char* SplitSwitch = "SplitSwitch";
inline constexpr const char* AccountSwitch = "AccountSwitch";
inline constexpr const char* PaletteOpen = "PaletteOpen";
inline constexpr const char* MovePickerOpen = "MovePickerOpen";
inline constexpr const char* PaletteFilter = "PaletteFilter";
inline constexpr const char* LabelPickerOpen = "LabelPickerOpen";
inline constexpr const char* AIBatch = "AIBatch";
inline constexpr const char* ComposeOpen = "ComposeOpen";
inline constexpr const char* ComposeReplyOpen = "ComposeReplyOpen";
inline constexpr const char* ComposeKeystroke = "ComposeKeystroke";
inline constexpr const char* ComposeSendCommit = "ComposeSendCommit";
inline constexpr const char* AttachmentPreview = "AttachmentPreview";
inline constexpr const char* Search = "Search";
}  // namespace Name

}  // namespace Signposts

// Starts writing the trace into `path` (replacing the file), or stops when `path` is empty; the
// process environment's VELMORANT_TRACE is used when neither has run before the first signpost.
// A file that cannot be opened leaves tracing off. Intervals still open are ended in the file.
void openTrace(const std::string& path);
// Ends the intervals still open, closes the JSON array and the file.
void closeTrace();

}  // namespace velmorant::platform
