// Numbers as the views show them: grouped the en_US way whatever the user's locale, and byte
// counts in the file style (decimal units).
#pragma once

#include <concepts>
#include <cstdint>
#include <string>

namespace velmorant::models {

class AppNumber {
 public:
  // 1234567 -> "1,234,567"; a leading minus sign for negative values.
  static std::string text(std::int64_t value);
  static std::string text(std::uint64_t value);
  template <std::integral T>
    requires(!std::same_as<T, std::int64_t> && !std::same_as<T, std::uint64_t> && !std::same_as<T, bool>)
  static std::string text(T value) {
    if constexpr (std::is_signed_v<T>) {
      return text(static_cast<std::int64_t>(value));
    } else {
      return text(static_cast<std::uint64_t>(value));
    }
  }

  // A size in bytes as a file listing shows it: "Zero KB", "1 byte", "999 bytes", whole KB,
  // MB with one decimal, GB with two, trailing zeros dropped ("1.5 MB", "2 GB", "1,234.57 GB").
  static std::string byteCountText(std::uint64_t bytes);
};

}  // namespace velmorant::models
