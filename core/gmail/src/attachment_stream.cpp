#include "attachment_stream.hpp"

#include <span>

namespace velmorant::gmail {
namespace {

constexpr std::size_t kKeyBytes = 8;  // enough to tell "data" from any other name

}  // namespace

bool AttachmentStream::begin() {
  // A fresh attempt: everything read before is forgotten, and so are the bytes handed on.
  state_ = State::BeforeObject;
  need_key_ = key_escaped_ = escape_ = has_data_ = false;
  key_.clear();
  skipped_ = SkippedValue{};
  decoder_ = base64::Decoder(kDataRules);
  decoded_.clear();
  size_ = 0;
  error_.reset();
  return to_->restart();
}

bool AttachmentStream::fail(std::string text) {
  if (!error_) error_ = std::move(text);
  return false;
}

bool AttachmentStream::hand_on() {
  if (decoded_.empty()) return true;
  size_ += decoded_.size();
  const bool kept = to_->write({reinterpret_cast<const std::uint8_t*>(decoded_.data()), decoded_.size()});
  decoded_.clear();
  return kept || fail("the attachment's bytes could not be kept");
}

bool AttachmentStream::write(std::string_view text) {
  if (error_) return false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    switch (state_) {
      case State::BeforeObject:
        if (c == '{') {
          state_ = State::BeforeKey;
        } else if (!json_space(c)) {
          return fail("bad JSON from Gmail: an attachment answer is not an object");
        }
        ++i;
        break;
      case State::BeforeKey:
        if (c == '"') {
          need_key_ = false;
          key_.clear();
          key_escaped_ = false;
          escape_ = false;
          state_ = State::InKey;
        } else if (c == '}' && !need_key_) {
          state_ = State::Done;
        } else if (!json_space(c)) {
          return fail("bad JSON from Gmail: a member name expected");
        }
        ++i;
        break;
      case State::InKey:
        if (escape_) {
          escape_ = false;
        } else if (c == '\\') {
          escape_ = key_escaped_ = true;
        } else if (c == '"') {
          state_ = State::AfterKey;
        } else if (key_.size() < kKeyBytes) {
          key_ += c;
        }
        ++i;
        break;
      case State::AfterKey:
        if (c == ':') {
          state_ = State::BeforeValue;
        } else if (!json_space(c)) {
          return fail("bad JSON from Gmail: a colon expected");
        }
        ++i;
        break;
      case State::BeforeValue: {
        ++i;
        if (json_space(c)) break;
        const bool data = !key_escaped_ && key_ == "data";
        if (data) {
          if (c != '"') return fail("bad JSON from Gmail: an attachment's data is not a string");
          if (has_data_) return fail("bad JSON from Gmail: an attachment's data given twice");
          has_data_ = true;
          state_ = State::InData;
        } else if (c == '"') {
          escape_ = false;
          state_ = State::InString;
        } else if (c == '{' || c == '[') {
          skipped_ = SkippedValue{};
          state_ = State::InNested;
        } else if (c == ',' || c == '}' || c == ']' || c == ':') {
          return fail("bad JSON from Gmail: a value expected");
        } else {
          state_ = State::InScalar;
        }
        break;
      }
      case State::InData: {
        // The text up to the closing quote, in one piece; a backslash is no base64url character.
        const std::size_t end = text.find('"', i);
        const std::string_view piece = text.substr(i, end == std::string_view::npos ? end : end - i);
        if (!decoder_.feed(piece, decoded_)) return fail("an attachment whose data is not base64url");
        if (!hand_on()) return false;
        i += piece.size();
        if (end != std::string_view::npos) {
          if (!decoder_.finish()) return fail("an attachment whose data is not base64url");
          state_ = State::AfterValue;
          ++i;
        }
        break;
      }
      case State::InString:
        if (escape_) {
          escape_ = false;
        } else if (c == '\\') {
          escape_ = true;
        } else if (c == '"') {
          state_ = State::AfterValue;
        }
        ++i;
        break;
      case State::InNested:
        if (skipped_.take(c)) state_ = State::AfterValue;
        ++i;
        break;
      case State::InScalar:
        // A number or a literal runs to the next separator, which is read as after a value.
        if (json_space(c) || c == ',' || c == '}') {
          state_ = State::AfterValue;
        } else {
          ++i;
        }
        break;
      case State::AfterValue:
        if (c == ',') {
          need_key_ = true;
          state_ = State::BeforeKey;
        } else if (c == '}') {
          state_ = State::Done;
        } else if (!json_space(c)) {
          return fail("bad JSON from Gmail: a comma or the object's end expected");
        }
        ++i;
        break;
      case State::Done:
        if (!json_space(c)) return fail("bad JSON from Gmail: text after the answer");
        ++i;
        break;
    }
  }
  return true;
}

std::expected<std::uint64_t, std::string> AttachmentStream::finish() const {
  if (error_) return std::unexpected(*error_);
  if (state_ != State::Done) return std::unexpected(std::string("bad JSON from Gmail: an unfinished answer"));
  if (!has_data_) return std::unexpected(std::string("an attachment without data"));
  return size_;
}

}  // namespace velmorant::gmail
