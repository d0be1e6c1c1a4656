// A sink for the large attachments the loopback test servers send, whose byte i is i % 251: it
// counts the bytes and checks each against the pattern as it arrives, holding none of them, so a
// test can measure what a download keeps in memory.
#pragma once

#include <cstdint>
#include <span>

#include <velmorant/core/provider.hpp>

namespace velmorant::testing {

struct PatternCheckSink final : ByteSink {
  std::uint64_t size = 0;
  bool in_pattern = true;
  bool restart() override {
    size = 0;
    return true;
  }
  bool write(std::span<const std::uint8_t> more) override {
    for (std::uint8_t b : more) in_pattern = in_pattern && b == size++ % 251;
    return true;
  }
};

}  // namespace velmorant::testing
