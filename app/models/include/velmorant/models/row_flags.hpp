// The bits of a list row's `flags`; a reader tests (flags & bit) != 0.
#pragma once

#include <cstdint>

namespace velmorant::models {

struct RowFlags {
  static constexpr std::uint32_t read = 1;         // no unread message in what the list shows
  static constexpr std::uint32_t flagged = 2;
  static constexpr std::uint32_t attachments = 4;
  static constexpr std::uint32_t rightToLeft = 8;  // subject and snippet are right to left
  static constexpr std::uint32_t draft = 16;       // the thread has a draft
  static constexpr std::uint32_t sending = 32;     // a draft of the thread is being sent
  static constexpr std::uint32_t summaryRightToLeft = 64;  // the summary's language is Arabic

  static constexpr bool has(std::uint32_t flags, std::uint32_t bit) { return (flags & bit) != 0; }
};

}  // namespace velmorant::models
