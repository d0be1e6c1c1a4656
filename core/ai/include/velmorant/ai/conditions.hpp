// The conditions the application reports (mains power, Low Power Mode, memory pressure, thermal
// state, window on screen, phone) and the policy built on them: whether each lane of queued work
// may run now, and whether model downloads are allowed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace velmorant {

// The system's thermal state, from cool to hot.
enum class Thermal : std::uint8_t { nominal, fair, serious, critical };

// The four power values, always read and written together.
struct PowerState {
  bool on_ac = false;
  bool low_power = false;
  bool memory_pressure = false;
  Thermal thermal = Thermal::nominal;
  friend bool operator==(const PowerState&, const PowerState&) = default;
};

// Lanes by order index; the stored lane is one more.
enum class Lane : std::uint8_t { NewTriage, NewSummaries, BacklogTriage, BackfillSummaries, Embeddings };
inline constexpr std::uint8_t kLaneCount = 5;

struct LaneDecision {
  enum class Kind : std::uint8_t { Blocked, WaitIdle, ViewOnly, Full };
  Kind kind = Kind::Blocked;
  std::uint64_t wait_ms = 0;  // for WaitIdle

  static LaneDecision blocked() { return {Kind::Blocked, 0}; }
  static LaneDecision wait_idle(std::uint64_t ms) { return {Kind::WaitIdle, ms}; }
  static LaneDecision view_only() { return {Kind::ViewOnly, 0}; }
  static LaneDecision full() { return {Kind::Full, 0}; }
  friend bool operator==(const LaneDecision&, const LaneDecision&) = default;
};

// The user counts as active for this long after the last input.
inline constexpr std::uint64_t kIdleMs = 2000;

class AiConditions {
 public:
  // `lane` is the order index 0 to 4 (larger values are blocked); `idle_ms` is the store clock
  // minus the last activity and counts only when `activity_known`.
  [[nodiscard]] LaneDecision decide(std::uint8_t lane, bool activity_known, std::int64_t idle_ms) const;
  // On AC; or a phone out of Low Power Mode.
  [[nodiscard]] bool may_download() const;

  [[nodiscard]] PowerState power() const;
  // Stores the new values and returns the ones they replaced.
  PowerState replace_power(const PowerState& power);

  [[nodiscard]] bool on_screen() const { return on_screen_.load(); }
  // Stores the flag and returns the old one.
  bool exchange_on_screen(bool on_screen) { return on_screen_.exchange(on_screen); }
  [[nodiscard]] bool phone() const { return phone_.load(); }
  void set_phone(bool phone) { phone_.store(phone); }

 private:
  mutable std::mutex mutex_;
  PowerState power_;
  std::atomic<bool> on_screen_{true};
  std::atomic<bool> phone_{false};
};

}  // namespace velmorant
