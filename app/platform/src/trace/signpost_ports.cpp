#include "velmorant/platform/signpost_ports.hpp"

#include <optional>
#include <string>
#include <utility>

namespace velmorant::platform {

std::uint64_t NumberedIntervals::begin() {
  const SignpostInterval interval = signposter_.beginInterval(name_);
  std::lock_guard lock(mutex_);
  const std::uint64_t number = next_++;
  open_.emplace(number, interval);
  return number;
}

void NumberedIntervals::end(std::uint64_t number, std::string_view message) {
  std::optional<SignpostInterval> interval;
  {
    std::lock_guard lock(mutex_);
    const auto it = open_.find(number);
    if (it == open_.end()) return;
    interval = it->second;
    open_.erase(it);
  }
  signposter_.endInterval(*interval, message);
}

std::size_t NumberedIntervals::openCount() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

namespace {

class SearchSignposts final : public models::SearchTrace {
 public:
  std::uint64_t begin() override { return intervals_.begin(); }
  void end(std::uint64_t interval, std::string_view message) override { intervals_.end(interval, message); }

 private:
  NumberedIntervals intervals_{Signposts::interaction(), Signposts::Name::Search};
};

}  // namespace

std::shared_ptr<models::SearchTrace> searchSignposts() { return std::make_shared<SearchSignposts>(); }

void traceRenderBodies(std::function<void()>& started, std::function<void(const QString&)>& ended) {
  // One render at a time per view: the open interval, if any.
  struct Renders {
    NumberedIntervals intervals{Signposts::rendering(), Signposts::Name::RenderBody};
    std::optional<std::uint64_t> open;
  };
  auto renders = std::make_shared<Renders>();
  started = [renders, before = std::move(started)] {
    if (renders->open) renders->intervals.end(*renders->open, "superseded");
    renders->open = renders->intervals.begin();
    if (before) before();
  };
  ended = [renders, before = std::move(ended)](const QString& how) {
    if (renders->open) {
      const std::string message = how.toStdString();
      renders->intervals.end(*renders->open, message);
      renders->open.reset();
    }
    if (before) before(how);
  };
}

}  // namespace velmorant::platform
