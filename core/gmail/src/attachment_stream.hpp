// An attachment's answer ({"data": "<base64url>", "size": N, ...}) read as it arrives: a small
// scan of the JSON object finds the "data" string, whose text is decoded piece by piece and handed
// on, so neither the answer nor the bytes are ever held whole (private).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/core/provider.hpp"
#include "velmorant/http/transport.hpp"
#include "velmorant/sanitize/base64.hpp"

namespace velmorant::gmail {

// Gmail's data: URL-safe, padding optional.
inline constexpr base64::DecodeRules kDataRules{base64::Alphabet::url_safe, base64::Padding::optional, true};

// JSON white space.
[[nodiscard]] inline bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// An object or array passed over a character at a time, from the one after its opening bracket:
// brackets are counted and strings, with their escapes, passed over.
struct SkippedValue {
  std::uint32_t depth = 1;
  bool in_string = false;
  bool escape = false;
  // Takes the next character; true when it closes the value.
  bool take(char c) {
    if (in_string) {
      if (escape) {
        escape = false;
      } else if (c == '\\') {
        escape = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      return --depth == 0;
    }
    return false;
  }
};

class AttachmentStream final : public http::BodySink {
 public:
  explicit AttachmentStream(std::shared_ptr<ByteSink> to) : to_(std::move(to)) {}

  bool begin() override;
  // False once the answer cannot be an attachment's (see `error`) or the sink refuses bytes.
  bool write(std::string_view text) override;

  // After the answer has ended: the count of bytes handed on, or why the answer was not an
  // attachment's ("bad JSON from Gmail: …", "an attachment without data", …).
  [[nodiscard]] std::expected<std::uint64_t, std::string> finish() const;
  // Why `write` refused, if it did.
  [[nodiscard]] const std::optional<std::string>& error() const { return error_; }

 private:
  enum class State : std::uint8_t {
    BeforeObject, BeforeKey, InKey, AfterKey, BeforeValue, InData, InString, InNested, InScalar, AfterValue, Done,
  };
  bool fail(std::string text);
  bool hand_on();

  std::shared_ptr<ByteSink> to_;
  State state_ = State::BeforeObject;
  bool need_key_ = false;      // after a comma: a member must follow
  std::string key_;            // the member name being read (only its first bytes)
  bool key_escaped_ = false;   // the name held an escape: never "data"
  bool escape_ = false;        // the previous character of a skipped string was a backslash
  SkippedValue skipped_;       // a skipped object or array
  bool has_data_ = false;
  base64::Decoder decoder_{kDataRules};
  std::string decoded_;        // one piece's bytes, handed on at once
  std::uint64_t size_ = 0;
  std::optional<std::string> error_;
};

}  // namespace velmorant::gmail
