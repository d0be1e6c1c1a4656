#include "velmorant/ai/conditions.hpp"

namespace velmorant {

PowerState AiConditions::power() const {
  std::lock_guard lock(mutex_);
  return power_;
}

PowerState AiConditions::replace_power(const PowerState& power) {
  std::lock_guard lock(mutex_);
  PowerState old = power_;
  power_ = power;
  return old;
}

LaneDecision AiConditions::decide(std::uint8_t lane, bool activity_known, std::int64_t idle_ms) const {
  if (lane >= kLaneCount) return LaneDecision::blocked();
  const auto which = static_cast<Lane>(lane);
  if (which != Lane::Embeddings && !on_screen()) return LaneDecision::blocked();
  const PowerState p = power();
  if (p.thermal >= Thermal::serious) return LaneDecision::blocked();

  LaneDecision decision = LaneDecision::full();
  switch (which) {
    case Lane::NewTriage: break;
    case Lane::NewSummaries:
      if (!p.on_ac) decision = LaneDecision::view_only();
      break;
    case Lane::BacklogTriage:
    case Lane::BackfillSummaries:
      if (!p.on_ac || p.thermal == Thermal::fair) return LaneDecision::blocked();
      break;
    case Lane::Embeddings:
      // Embeddings never wait for the user to go idle.
      return p.low_power ? LaneDecision::blocked() : LaneDecision::full();
  }
  // A clock stepped back behind the last activity gives a negative idle time: as an unsigned
  // number it is huge, so it causes no wait.
  const auto idle = static_cast<std::uint64_t>(idle_ms);
  if (activity_known && idle < kIdleMs) return LaneDecision::wait_idle(kIdleMs - idle);
  return decision;
}

bool AiConditions::may_download() const {
  const PowerState p = power();
  if (p.on_ac) return true;
  return phone() && !p.low_power;
}

}  // namespace velmorant
