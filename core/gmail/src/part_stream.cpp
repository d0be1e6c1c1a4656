#include "part_stream.hpp"

namespace velmorant::gmail {
namespace {

constexpr std::size_t kKeyBytes = 16;          // enough to tell the names read here from any other
constexpr std::size_t kIdBytes = 4096;         // a part id or an attachment id longer is no id
constexpr std::size_t kMaxFrames = 256;        // parts nested deeper fail the answer
constexpr std::size_t kMaxRemembered = 1024;
constexpr std::string_view kNotBase64 = "an attachment whose data is not base64url";

}  // namespace

PartStream::PartStream(std::string part_id, std::shared_ptr<ByteSink> to, std::uint64_t position)
    : part_id_(std::move(part_id)), to_(std::move(to)), position_(position), decoder_(kDataRules) {}

bool PartStream::begin() {
  // A fresh attempt: everything read before is forgotten, and so are the bytes handed on.
  state_ = State::Value;
  frames_.clear();
  string_ = Want::None;
  collected_.clear();
  collect_bad_ = escape_ = data_live_ = false;
  skipped_ = SkippedValue{};
  target_ = 0;
  captured_ = false;
  found_.reset();
  decoder_ = base64::Decoder(kDataRules);
  decoded_.clear();
  size_ = 0;
  ids_.clear();
  error_.reset();
  return to_->restart() || fail("the attachment's bytes could not be kept");
}

bool PartStream::fail(std::string text) {
  if (!error_) error_ = std::move(text);
  return false;
}

bool PartStream::restart_sink() {
  size_ = 0;
  decoded_.clear();
  return to_->restart() || fail("the attachment's bytes could not be kept");
}

bool PartStream::hand_on() {
  if (decoded_.empty()) return true;
  size_ += decoded_.size();
  const bool kept = to_->write({reinterpret_cast<const std::uint8_t*>(decoded_.data()), decoded_.size()});
  decoded_.clear();
  return kept || fail("the attachment's bytes could not be kept");
}

PartStream::Want PartStream::wanted() const {
  if (frames_.empty()) return Want::None;
  const Frame& top = frames_.back();
  if (top.role == Role::Parts) return Want::Part;
  if (top.key_escaped) return Want::None;
  switch (top.role) {
    case Role::Message:
      return top.key == "payload" ? Want::Part : Want::None;
    case Role::Part:
      if (top.key == "partId") return Want::Id;
      if (top.key == "body") return Want::Body;
      if (top.key == "parts") return Want::Parts;
      return Want::None;
    case Role::Body:
      if (top.key == "attachmentId") return Want::AttachmentId;
      if (top.key == "data") return Want::Data;
      return Want::None;
    case Role::Parts:
      break;
  }
  return Want::None;
}

bool PartStream::start_value(char c) {
  if (frames_.empty() && c != '{') return fail("bad JSON from Gmail: a message answer is not an object");
  const Want want = frames_.empty() ? Want::None : wanted();
  if (c == '"') {
    string_ = want == Want::Id || want == Want::AttachmentId || want == Want::Data ? want : Want::None;
    collected_.clear();
    collect_bad_ = escape_ = false;
    state_ = State::InString;
    return string_ != Want::Data || start_data();
  }
  const bool push = frames_.empty() || (c == '{' && (want == Want::Part || want == Want::Body)) ||
                    (c == '[' && want == Want::Parts);
  if (push) {
    if (frames_.size() >= kMaxFrames) return fail("bad JSON from Gmail: parts nested too deeply");
    Frame frame;
    frame.role = frames_.empty()        ? Role::Message
                 : want == Want::Part   ? Role::Part
                 : want == Want::Body   ? Role::Body
                                        : Role::Parts;
    frame.serial = next_serial_++;
    if (frame.role == Role::Part && position_ != 0 && frame.serial == position_) target_ = frame.serial;
    frames_.push_back(std::move(frame));
    state_ = c == '{' ? State::ObjectStart : State::ArrayStart;
    return true;
  }
  if (c == '{' || c == '[') {
    skipped_ = SkippedValue{};
    state_ = State::InSkipped;
    return true;
  }
  if (c == ',' || c == ':' || c == '}' || c == ']') return fail("bad JSON from Gmail: a value expected");
  state_ = State::InScalar;
  return true;
}

bool PartStream::end_value() {
  state_ = frames_.empty() ? State::Done : State::AfterValue;
  return true;
}

bool PartStream::is_asked_for(const Frame& part) const { return target_ != 0 && part.serial == target_; }

// A part's id is read: it may make the part the one asked for.
bool PartStream::id_known(Frame& part) {
  const bool same = !part.id_bad && part.id == part_id_;
  if (position_ != 0) {
    return !is_asked_for(part) || same || fail("bad JSON from Gmail: the message changed between two reads");
  }
  if (same && target_ == 0) target_ = part.serial;
  return true;
}

bool PartStream::close_frame() {
  Frame frame = std::move(frames_.back());
  frames_.pop_back();
  if (frame.role == Role::Part) {
    if (frame.id && !frame.id_bad && !frame.attachment_id.empty() && ids_.size() < kMaxRemembered)
      ids_.emplace_back(*frame.id, frame.attachment_id);
    if (is_asked_for(frame) && !found_) {
      Found found;
      if (frame.attachment_id_bad) {
        return fail("bad JSON from Gmail: an attachment id that cannot be read");
      } else if (!frame.attachment_id.empty()) {
        found.attachment_id = frame.attachment_id;
      } else if (frame.bad_data) {
        return fail(std::string(kNotBase64));
      } else if (frame.data_seen && !captured_) {
        if (position_ != 0) return fail("bad JSON from Gmail: the message changed between two reads");
        found.read_again_at = frame.serial;
      } else {
        found.size = captured_ ? size_ : 0;
      }
      found_ = std::move(found);
    }
  }
  return end_value();
}

// A body's data string begins: it goes to the sink when its part is known to be the one asked for.
bool PartStream::start_data() {
  Frame& part = part_of_body();
  if (part.data_seen) return fail("bad JSON from Gmail: a part's data given twice");
  part.data_seen = true;
  data_live_ = is_asked_for(part) && !found_;
  if (!data_live_) return true;
  decoder_ = base64::Decoder(kDataRules);
  captured_ = true;
  return restart_sink();
}

bool PartStream::data_piece(std::string_view piece, bool last) {
  if (!data_live_) return true;
  bool good = decoder_.feed(piece, decoded_);
  if (good && !hand_on()) return false;
  if (good && last) good = decoder_.finish();
  if (good) return true;
  part_of_body().bad_data = true;
  data_live_ = false;
  return fail(std::string(kNotBase64));
}

bool PartStream::write(std::string_view text) {
  if (error_) return false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    switch (state_) {
      case State::Value:
      case State::ArrayStart:
        ++i;
        if (json_space(c)) break;
        if (state_ == State::ArrayStart && c == ']') {
          if (!close_frame()) return false;
          break;
        }
        if (!start_value(c)) return false;
        break;
      case State::ObjectStart:
      case State::NeedKey:
        ++i;
        if (json_space(c)) break;
        if (c == '"') {
          frames_.back().key.clear();
          frames_.back().key_escaped = false;
          escape_ = false;
          state_ = State::Key;
        } else if (c == '}' && state_ == State::ObjectStart) {
          if (!close_frame()) return false;
        } else {
          return fail("bad JSON from Gmail: a member name expected");
        }
        break;
      case State::Key: {
        Frame& top = frames_.back();
        if (escape_) {
          escape_ = false;
        } else if (c == '\\') {
          escape_ = top.key_escaped = true;
        } else if (c == '"') {
          state_ = State::Colon;
        } else if (top.key.size() < kKeyBytes) {
          top.key += c;
        } else {
          top.key_escaped = true;  // longer than any name read here
        }
        ++i;
        break;
      }
      case State::Colon:
        ++i;
        if (json_space(c)) break;
        if (c != ':') return fail("bad JSON from Gmail: a colon expected");
        state_ = State::Value;
        break;
      case State::InString: {
        if (string_ == Want::Data) {
          // The text up to the closing quote, in one piece; a backslash is no base64url character.
          const std::size_t end = text.find('"', i);
          const std::string_view piece = text.substr(i, end == std::string_view::npos ? end : end - i);
          if (!data_piece(piece, end != std::string_view::npos)) return false;
          i += piece.size();
          if (end != std::string_view::npos) {
            ++i;
            if (!end_value()) return false;
          }
          break;
        }
        if (string_ == Want::None && !escape_) {
          // Skipped text runs to the next quote or backslash at once.
          const std::size_t stop = text.find_first_of("\"\\", i);
          if (stop == std::string_view::npos) {
            i = text.size();
            break;
          }
          i = stop;
        }
        const char d = text[i++];
        if (escape_) {
          escape_ = false;
          // Ids are plain text: an escape other than of a quote or a backslash makes no id.
          if (d == '"' || d == '\\' || d == '/') {
            collected_ += d;
          } else {
            collect_bad_ = true;
          }
        } else if (d == '\\') {
          escape_ = true;
        } else if (d == '"') {
          if (string_ == Want::Id) {
            Frame& part = frames_.back();
            part.id = std::move(collected_);
            part.id_bad = collect_bad_;
            if (!id_known(part)) return false;
          } else if (string_ == Want::AttachmentId) {
            part_of_body().attachment_id = collect_bad_ ? std::string() : std::move(collected_);
            part_of_body().attachment_id_bad = collect_bad_;
          }
          collected_.clear();
          if (!end_value()) return false;
        } else if (string_ != Want::None) {
          if (collected_.size() < kIdBytes) {
            collected_ += d;
          } else {
            collect_bad_ = true;
          }
        }
        break;
      }
      case State::InScalar:
        // A number or a literal runs to the next separator, which is read as after a value.
        if (json_space(c) || c == ',' || c == '}' || c == ']') {
          if (!end_value()) return false;
        } else {
          ++i;
        }
        break;
      case State::InSkipped:
        ++i;
        if (skipped_.take(c) && !end_value()) return false;
        break;
      case State::AfterValue: {
        ++i;
        if (json_space(c)) break;
        const bool object = frames_.back().role != Role::Parts;
        if (c == ',') {
          state_ = object ? State::NeedKey : State::Value;
        } else if ((c == '}' && object) || (c == ']' && !object)) {
          if (!close_frame()) return false;
        } else {
          return fail("bad JSON from Gmail: a comma or the end expected");
        }
        break;
      }
      case State::Done:
        if (!json_space(c)) return fail("bad JSON from Gmail: text after the answer");
        ++i;
        break;
    }
  }
  return true;
}

std::expected<std::optional<PartStream::Found>, std::string> PartStream::finish() const {
  if (error_) return std::unexpected(*error_);
  if (state_ != State::Done) return std::unexpected(std::string("bad JSON from Gmail: an unfinished answer"));
  return found_;
}

}  // namespace velmorant::gmail
