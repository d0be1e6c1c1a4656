// The AI engine's trace: each batch between `batchStart` and `batchEnd` is one "AIBatch" interval
// on the "AI" signposter. The engine calls the two one after the other, never at once.
#pragma once

#include <cstdint>
#include <optional>

#include "velmorant/bindings/interface.hpp"
#include "velmorant/platform/signposts.hpp"

namespace velmorant::platform {

class AISignpostTrace final : public bindings::PlatformAiTrace {
 public:
  void batchStart(std::uint8_t lane, std::uint32_t rows) override;
  void batchEnd(std::uint8_t lane, std::uint32_t rows) override;

  [[nodiscard]] bool isOpen() const { return interval_.has_value(); }

 private:
  std::optional<SignpostInterval> interval_;
};

}  // namespace velmorant::platform
