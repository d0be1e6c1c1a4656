/*
 * Holds the fatal stop used across the bindings, the repair of text bytes into well-formed UTF-8,
 * and the range check on counts written to a buffer. The repair scans for the first bad sequence
 * and rebuilds the text only if it finds one.
 */
#include "velmorant/bindings/runtime/buffer.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace velmorant::bindings {

void fatalError(std::string_view message) {
  // A string_view need not end in a null byte, so its length is passed as the precision.
  std::fprintf(stderr, "velmorant bindings: fatal: %.*s\n", static_cast<int>(message.size()),
               message.data());
  std::fflush(stderr);
  std::abort();
}

namespace {

// Length of the well-formed sequence starting at bytes[i], or the length of its maximal
// ill-formed prefix negated (at least 1) when it is not well formed.
int sequenceAt(std::span<const std::uint8_t> bytes, std::size_t i) {
  std::uint8_t lead = bytes[i];
  if (lead < 0x80) return 1;
  int need;
  std::uint8_t low = 0x80, high = 0xBF;
  // C0 and C1 could only start overlong forms, so they fall through to the last branch, as do
  // stray continuation bytes and F5 upwards.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // Only the second byte has a narrowed range: it excludes overlong forms after E0 and F0,
    // surrogates after ED, and values above U+10FFFF after F4.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    if (i + k >= bytes.size()) return -k;
    std::uint8_t next = bytes[i + k];
    std::uint8_t lo = k == 1 ? low : 0x80;
    std::uint8_t hi = k == 1 ? high : 0xBF;
    // The k bytes before the offending one form the bad prefix. E2 82 41 fails at k = 2 and gives
    // -2, so 41 is read afresh as a letter.
    if (next < lo || next > hi) return -k;
  }
  return need + 1;
}

}  // namespace

std::string repairUtf8(std::span<const std::uint8_t> bytes) {
  // Well-formed text (nearly always) is copied in one piece; ASCII is checked eight bytes at a time.
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (i + 8 <= bytes.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      // The mask tests the top bit of all eight bytes, so the machine's byte order doesn't matter.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    int length = sequenceAt(bytes, i);
    if (length < 0) break;
    i += static_cast<std::size_t>(length);
  }
  if (i == bytes.size()) return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());

  std::string out(reinterpret_cast<const char*>(bytes.data()), i);
  out.reserve(bytes.size() + 8);
  while (i < bytes.size()) {
    int length = sequenceAt(bytes, i);
    if (length > 0) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), static_cast<std::size_t>(length));
      i += static_cast<std::size_t>(length);
    } else {
      // One U+FFFD replaces the whole bad prefix, not one per byte.
      out.append("\xEF\xBF\xBD");
      i += static_cast<std::size_t>(-length);
    }
  }
  return out;
}

void BufferWriter::writeCount(std::size_t count) {
  // The count travels as a signed 32-bit number; 2147483648 would otherwise turn negative in the
  // cast below.
  if (count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    fatalError("a value longer than 2147483647 bytes or items cannot cross the interface");
  }
  writeInt32(static_cast<std::int32_t>(count));
}

}  // namespace velmorant::bindings
