// Signposts for the parts of the window that trace through hooks or ports of their own: the search
// controller's "Search" intervals (Interaction) and a mail web view's "RenderBody" intervals
// (Rendering). Each interval begins with an empty message.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "velmorant/models/search_controller.hpp"
#include "velmorant/platform/signposts.hpp"

namespace velmorant::platform {

// Intervals of one name that begin and end by number, from any thread. An unknown number, or one
// already ended, ends nothing.
class NumberedIntervals {
 public:
  NumberedIntervals(const Signposter& signposter, const char* name) : signposter_(signposter), name_(name) {}
  [[nodiscard]] std::uint64_t begin();
  void end(std::uint64_t number, std::string_view message);
  // How many intervals are open.
  [[nodiscard]] std::size_t openCount() const;

 private:
  const Signposter& signposter_;
  const char* name_;
  mutable std::mutex mutex_;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, SignpostInterval> open_;
};

// The search controller's trace: "Search" intervals of the Interaction category.
[[nodiscard]] std::shared_ptr<models::SearchTrace> searchSignposts();

// Makes a web view's render hooks (`MailWebView::onRenderStarted`, `onRenderEnded`) begin a
// "RenderBody" interval of the Rendering category at each render and end it with the render's end
// message ("ok", "failed", "superseded"). Hooks set before still run, after the signpost.
void traceRenderBodies(std::function<void()>& started, std::function<void(const QString&)>& ended);

}  // namespace velmorant::platform
