/*
 * Tests the base64 encoder, the one-shot decoder and the piecewise Decoder. The first two tests
 * pin exact results and the effect of each decoding rule. The last takes the one-shot decode as
 * its reference and requires the Decoder to agree with it however the text is divided.
 */
#include "velmorant/sanitize/base64.hpp"

#include <gtest/gtest.h>

namespace velmorant::base64 {
namespace {

TEST(Base64, EncodesRfcVectorsInBothAlphabets) {
  struct Case {
    std::string_view bytes, padded, bare;
  };
  const Case cases[] = {
      {"", "", ""},           {"f", "Zg==", "Zg"},         {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"}, {"foob", "Zm9vYg==", "Zm9vYg"}, {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(encode(c.bytes), c.padded);
    EXPECT_EQ(encode(c.bytes, Alphabet::url_safe, false), c.bare);
    EXPECT_EQ(decode(c.padded), c.bytes);
    // Under the default rules padding is optional, so both spellings decode to the same bytes.
    EXPECT_EQ(decode(c.bare), c.bytes);
  }
  // These bytes split into the six-bit values 62, 63, 63, 62, the two digits on which the
  // alphabets differ.
  const std::string_view high = "\xfb\xff\xfe";
  EXPECT_EQ(encode(high), "+//+");
  EXPECT_EQ(encode(high, Alphabet::url_safe), "-__-");
  EXPECT_EQ(decode("-__-", {.alphabet = Alphabet::url_safe}), high);
  EXPECT_EQ(decode("-__-"), std::nullopt);
}

TEST(Base64, DecodeRules) {
  struct Case {
    const char* name;
    std::string_view text;
    DecodeRules rules;
    std::optional<std::string> bytes;
  };
  // In "Zh==" the second digit is 33, binary 100001: two bits complete 'f' and the remaining 0001
  // is not zero, which only the strict rule refuses. A lone digit in the last group, as in "Zm9vY"
  // or "Z===", carries six bits and cannot make a byte.
  const Case cases[] = {
      {"trailing bits accepted", "Zh==", {}, "f"},
      {"trailing bits refused", "Zh==", {.allow_trailing_bits = false}, std::nullopt},
      {"padding required but absent", "Zg", {.padding = Padding::required}, std::nullopt},
      {"padding required and present", "Zg==", {.padding = Padding::required}, "f"},
      {"padding forbidden", "Zg==", {.padding = Padding::forbidden}, std::nullopt},
      {"short padding", "Zg=", {}, std::nullopt},
      {"three pads", "Z===", {}, std::nullopt},
      {"one char group", "Zm9vY", {}, std::nullopt},
      {"white space is not skipped", "Zm9v\nYg==", {}, std::nullopt},
      {"padding inside", "Zg==Zg==", {}, std::nullopt},
      {"foreign character", "Zm9*", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.text, c.rules), c.bytes);
  }
}

// The text given in two or three pieces, cut at every pair of offsets, decodes as the whole text.
TEST(Base64, PiecesDecodeAsTheWholeTextWhereverTheyAreCut) {
  const std::string high = "\xfb\xff\xfe\x00\x01 any bytes";
  struct Case {
    std::string text;
    DecodeRules rules;
  };
  const Case cases[] = {
      {encode(high, Alphabet::url_safe, false), {.alphabet = Alphabet::url_safe}},
      {encode(high + "!", Alphabet::url_safe, true), {.alphabet = Alphabet::url_safe}},
      {encode(high + "!?"), {}},
      {"Zh==", {.allow_trailing_bits = false}},
      {"Zg", {.padding = Padding::required}},
      {"Zg==Zg==", {}},
      {"Zm9vY", {}},
      {"Z===", {}},
      {"Zm9*Zm9v", {}},
      {"Zg==", {.padding = Padding::forbidden}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto whole = decode(c.text, c.rules);
    for (std::size_t i = 0; i <= c.text.size(); ++i) {
      // Starting at `i` lets the middle piece be empty, which covers cuts into two. A text of four
      // characters gives 15 pairs.
      for (std::size_t j = i; j <= c.text.size(); ++j) {
        Decoder decoder(c.rules);
        std::string out;
        bool fed = decoder.feed(std::string_view(c.text).substr(0, i), out);
        // feed stands before && so that later pieces are still fed after a refusal; a later
        // success must not hide the earlier failure.
        fed = decoder.feed(std::string_view(c.text).substr(i, j - i), out) && fed;
        fed = decoder.feed(std::string_view(c.text).substr(j), out) && fed;
        // Some faults show only at the end, such as required padding that never came, so
        // acceptance needs finish as well.
        const bool whole_text = fed && decoder.finish();
        EXPECT_EQ(whole_text, whole.has_value()) << "cut at " << i << " and " << j;
        // Output is compared only for accepted texts; what a refused one leaves in `out` is not
        // tested.
        if (whole && whole_text) {
          EXPECT_EQ(out, *whole) << "cut at " << i << " and " << j;
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmorant::base64
