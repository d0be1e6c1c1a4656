/*
 * Appends JSON values to a string the caller owns, so a larger document is built by passing one
 * buffer from call to call. Numbers are formatted with std::to_chars, which ignores the locale, in
 * a small stack buffer. The two list helpers return a whole array instead of appending.
 */
#include "velmorant/store/documents/json_writer.hpp"

#include "velmorant/text/json_escape.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace velmorant::json {

void append_string(std::string& out, std::string_view text) { write_escaped_str(text, out); }

// An int64 needs at most 20 characters, sign included, so 24 suffice and the to_chars error code
// is not looked at.
void append_int(std::string& out, std::int64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void append_uint(std::string& out, std::uint64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

// JSON has no NaN or infinity, so both become null.
void append_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The shortest digits that read back, then laid out plainly for ordinary magnitudes and with an
  // exponent for very large or very small ones.
  char buf[64];
  // Scientific form gives a single layout to take apart: 1234.5 arrives as 1.2345e+03, so digits
  // is 12345, exponent 3, kk 4 and k -1.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci[0] == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  int exponent = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
  const int k = kk - length;
  if (negative) out += '-';
  if (k >= 0 && kk <= 16) {
    // Whole numbers below 10^16: 100 has digits 1 and k 2, giving 100.0, and zero gives 0.0.
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.001 has kk -2, so two zeros go between the point and the digit.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // 1e16 has kk 17 and is written as 1e16; 1.5e-7 needs the point after its first digit.
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    append_int(out, kk - 1);
  }
}

std::string ids_to_json(const std::vector<std::int64_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    append_int(out, ids[i]);
  }
  out += ']';
  return out;
}

std::string strings_to_json(const std::vector<std::string>& texts) {
  std::string out;
  write_escaped_array(texts, out);
  return out;
}

}  // namespace velmorant::json
