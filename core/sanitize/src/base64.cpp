/*
 * Converts bytes to base64 text and back, in the standard or the URL-safe alphabet. Encoding is
 * one pass over groups of three bytes. Decoding keeps its unfinished bits, character count and
 * padding count in the decoder between calls of feed, so text may arrive in pieces cut anywhere.
 * Length, padding and left-over bits can only be judged at the end, so bytes that feed has
 * appended are provisional until finish returns true.
 */
#include "velmorant/sanitize/base64.hpp"

#include <array>
#include <cstdint>

namespace velmorant::base64 {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using Table = std::array<std::int8_t, 256>;

// Inverts an alphabet at compile time: the entry of a character is its value 0 to 63, and -1 marks
// every byte outside the alphabet, white space included.
constexpr Table make_table(const char* alphabet) {
  Table t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr Table kStandardTable = make_table(kStandard);
constexpr Table kUrlSafeTable = make_table(kUrlSafe);

}  // namespace

std::string encode(std::string_view bytes, Alphabet alphabet, bool pad) {
  const char* a = alphabet == Alphabet::standard ? kStandard : kUrlSafe;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += a[(v >> 18) & 63];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    out += a[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // One byte fills two characters, its last two bits padded with four zero bits: 0x4D gives 19
    // and 16, "TQ".
    const std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    out += a[(v >> 18) & 63];
    out += a[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const std::uint32_t v =
        (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += a[(v >> 18) & 63];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

// A failure is permanent, and `out` keeps what was decoded before the bad character.
bool Decoder::feed(std::string_view text, std::string& out) {
  if (failed_) return false;
  const Table& t = rules_.alphabet == Alphabet::standard ? kStandardTable : kUrlSafeTable;
  for (char c : text) {
    // Padding: at most two "=", at the very end.
    if (c == '=') {
      if (rules_.padding == Padding::forbidden || ++pads_ > 2) return !(failed_ = true);
      continue;
    }
    const int v = t[static_cast<unsigned char>(c)];
    if (v < 0 || pads_ > 0) return !(failed_ = true);
    ++chars_;
    // Old bits are never cleared; only the low `bits_` bits are pending, going 6, 4, 2, 0 over a
    // group of four characters.
    acc_ = (acc_ << 6) | static_cast<std::uint32_t>(v);
    bits_ += 6;
    if (bits_ >= 8) {
      bits_ -= 8;
      out += static_cast<char>((acc_ >> bits_) & 0xFF);
    }
  }
  return true;
}

bool Decoder::finish() const {
  if (failed_) return false;
  // Padding only completes the last group.
  if (pads_ > 0 && (chars_ + static_cast<std::uint64_t>(pads_)) % 4 != 0) return false;
  if (pads_ == 0 && rules_.padding == Padding::required && chars_ % 4 != 0) return false;
  // A lone last character carries six bits, too few for a byte.
  if (chars_ % 4 == 1) return false;
  // Left-over bits of a partial last group must be zero unless the caller accepts them.
  return bits_ == 0 || rules_.allow_trailing_bits || (acc_ & ((1u << bits_) - 1)) == 0;
}

std::optional<std::string> decode(std::string_view text, DecodeRules rules) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  Decoder decoder(rules);
  if (!decoder.feed(text, out) || !decoder.finish()) return std::nullopt;
  return out;
}

}  // namespace velmorant::base64
