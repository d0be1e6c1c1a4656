// Generated and hostile inputs through the text functions: nothing crashes, names stay safe,
// and outputs stay within their bounds.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "velmorant/sanitize/files.hpp"
#include "velmorant/sanitize/prepare.hpp"
#include "velmorant/sanitize/summary.hpp"
#include "velmorant/sanitize/text_convert.hpp"
#include "velmorant/sanitize/utf8.hpp"

namespace velmorant {
namespace {

// Pieces that exercise the rules, mixed with random bytes (ill-formed UTF-8 included).
std::string generated(std::mt19937& rng) {
  static const char* const kPieces[] = {
      "From: a\n", "Sent: b\n", "To: c\n", "> q\n", "On Mon, Ann wrote:\n", "-- \n", "Best regards,\n",
      "---------- Forwarded message ---------\n", "\u202E", "\u200B", "مرفق ", "http://x.example ", "[.]",
      " dot com ", "1,234.5 ", "٣٫٥ ", "<p>", "</p>", "<br>", "<style>", "&nbsp;", "\r\n", "\n\n", "...",
      "CON", ":", "\"", "\xFF", "\xE2\x80", "\xF0\x9F\x98\x80", "Hi Ann,\n", "   "};
  std::string s;
  const int parts = static_cast<int>(rng() % 60);
  for (int i = 0; i < parts; ++i) {
    if (rng() % 4 == 0)
      s += static_cast<char>(rng() % 256);
    else
      s += kPieces[rng() % std::size(kPieces)];
  }
  return s;
}

TEST(TextRobustness, GeneratedInputs) {
  std::mt19937 rng(20240601);
  for (int round = 0; round < 600; ++round) {
    const std::string input = generated(rng);
    SCOPED_TRACE(round);

    const std::string name = files::safe_attachment_name(input, input);
    EXPECT_LE(name.size(), 200u);
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(utf8::valid(name));
    EXPECT_EQ(name.find_first_of("/\\:*?\"<>|"), std::string::npos);

    const PreparedBody prepared = prepare::prepare_body(input, input);
    EXPECT_LE(prepared.text.size(), input.size() + 1);

    const auto summary = summary::clean_summary(input, input, Script::other);
    if (summary) {
      EXPECT_LE(summary->text.size(), 220u * 4);
    }

    const std::string text = html::html_to_text(input);
    EXPECT_LE(text.size(), 3 * input.size() + 3);  // ill-formed bytes become three-byte U+FFFD
  }
}

}  // namespace
}  // namespace velmorant
