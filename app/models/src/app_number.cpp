#include "velmorant/models/app_number.hpp"

#include <unicode/numberformatter.h>

#include <string_view>

namespace velmorant::models {
namespace {

// The en_US formatter; ICU's localized number formatters are immutable and safe on any thread.
const icu::number::LocalizedNumberFormatter& usFormatter() {
  static const icu::number::LocalizedNumberFormatter formatter =
      icu::number::NumberFormatter::withLocale(icu::Locale("en_US"));
  return formatter;
}

std::string utf8(const icu::number::FormattedNumber& number, UErrorCode& status) {
  std::string out;
  number.toString(status).toUTF8String(out);
  return out;
}

// Plain en_US grouping of an unsigned count (the fallback if ICU refuses).
std::string grouped(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// whole.fraction with the fraction's `places` digits, trailing zeros (and then the point) dropped.
std::string decimal(std::uint64_t scaled, int places) {
  std::uint64_t unit = 1;
  for (int i = 0; i < places; ++i) unit *= 10;
  std::string text = AppNumber::text(scaled / unit);
  std::string fraction = std::to_string(scaled % unit);
  fraction.insert(0, static_cast<std::size_t>(places) - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "." + fraction;
  return text;
}

// value / divisor rounded half away from zero, without overflow.
std::uint64_t roundedDiv(std::uint64_t value, std::uint64_t divisor) {
  const std::uint64_t quotient = value / divisor;
  return value % divisor >= divisor - divisor / 2 ? quotient + 1 : quotient;
}

}  // namespace

std::string AppNumber::text(std::int64_t value) {
  UErrorCode status = U_ZERO_ERROR;
  std::string out = utf8(usFormatter().formatInt(value, status), status);
  if (U_FAILURE(status)) {
    const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    return (value < 0 ? "-" : "") + grouped(magnitude);
  }
  return out;
}

std::string AppNumber::text(std::uint64_t value) {
  if (value <= static_cast<std::uint64_t>(INT64_MAX)) return text(static_cast<std::int64_t>(value));
  UErrorCode status = U_ZERO_ERROR;
  const std::string digits = std::to_string(value);
  std::string out = utf8(usFormatter().formatDecimal(icu::StringPiece(digits.data(), static_cast<std::int32_t>(digits.size())), status), status);
  return U_FAILURE(status) ? grouped(value) : out;
}

std::string AppNumber::byteCountText(std::uint64_t bytes) {
  if (bytes == 0) return "Zero KB";
  if (bytes == 1) return "1 byte";
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  // Each unit is used while its rounded figure stays below 1,000; 999,999 bytes is "1 MB".
  if (const std::uint64_t kb = roundedDiv(bytes, 1000); kb < 1000) return text(kb) + " KB";
  if (const std::uint64_t tenths = roundedDiv(bytes, 100'000); tenths < 10'000) return decimal(tenths, 1) + " MB";
  return decimal(roundedDiv(bytes, 10'000'000), 2) + " GB";
}

}  // namespace velmorant::models
