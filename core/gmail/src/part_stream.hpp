// One part of a full message (`format=full`) read as the answer arrives: a scan of the JSON finds
// the part by its id among the payload and its nested parts. A part whose body Gmail keeps apart
// gives its attachment id; a part whose body comes within the message has its base64url data
// decoded piece by piece to the caller's sink, so neither the message nor the part is ever held
// whole (private).
//
// JSON members come in any order. When the part's body came before its id, its bytes went by
// unread: the answer then names the part's position, and a second read of the same message takes
// the part found there (and fails should its id differ). The service's own order (each part's id
// first) never needs that.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "attachment_stream.hpp"
#include "velmorant/core/provider.hpp"
#include "velmorant/http/transport.hpp"
#include "velmorant/sanitize/base64.hpp"

namespace velmorant::gmail {

class PartStream final : public http::BodySink {
 public:
  // `position`: zero, or the part's position given by a first read (`Found::read_again_at`).
  PartStream(std::string part_id, std::shared_ptr<ByteSink> to, std::uint64_t position = 0);

  bool begin() override;
  // False once the answer cannot be a message's (see `error`) or the sink refuses bytes.
  bool write(std::string_view text) override;

  struct Found {
    std::optional<std::string> attachment_id;  // the body is kept apart: fetch it by this id
    std::uint64_t size = 0;                    // otherwise the bytes handed on
    // Not zero: the body came before the id, unread; read the message again at this position.
    std::uint64_t read_again_at = 0;
  };
  // After the answer has ended: the part, none when the message has no part of that id, or why
  // the answer was not a message's ("bad JSON from Gmail: …", "an attachment whose data is not
  // base64url").
  [[nodiscard]] std::expected<std::optional<Found>, std::string> finish() const;
  // Why `write` refused, if it did.
  [[nodiscard]] const std::optional<std::string>& error() const { return error_; }
  // Each (part id, attachment id) the message names, for the part cache; at most 1024.
  [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& attachment_ids() const { return ids_; }

 private:
  enum class Role : std::uint8_t { Message, Part, Parts, Body };
  enum class Want : std::uint8_t { None, Part, Body, Parts, Id, AttachmentId, Data };
  enum class State : std::uint8_t {
    Value, ArrayStart, ObjectStart, NeedKey, Key, Colon, AfterValue, InString, InScalar, InSkipped, Done,
  };
  struct Frame {
    Role role = Role::Message;
    std::uint64_t serial = 0;
    std::string key;  // the member name being read or last read (only its first bytes)
    bool key_escaped = false;
    // A part's own members.
    std::optional<std::string> id;  // once read
    bool id_bad = false;            // an id with escapes or too long: never the one asked for
    std::string attachment_id;
    bool attachment_id_bad = false;
    bool data_seen = false;
    bool bad_data = false;
  };

  bool fail(std::string text);
  bool restart_sink();
  bool hand_on();
  [[nodiscard]] Want wanted() const;
  bool start_value(char c);
  bool end_value();
  bool close_frame();
  bool start_data();
  bool data_piece(std::string_view piece, bool last);
  bool id_known(Frame& part);
  bool is_asked_for(const Frame& part) const;
  Frame& part_of_body() { return frames_[frames_.size() - 2]; }

  std::string part_id_;
  std::shared_ptr<ByteSink> to_;
  std::uint64_t position_ = 0;
  State state_ = State::Value;
  std::vector<Frame> frames_;
  std::uint64_t next_serial_ = 1;
  // The string being read: what it is for and, for an id, the text so far.
  Want string_ = Want::None;
  std::string collected_;
  bool collect_bad_ = false;
  bool escape_ = false;
  SkippedValue skipped_;  // a skipped object or array
  // The part asked for once known (by its id or its position), whether its bytes went to the sink,
  // and what was found once it has ended.
  std::uint64_t target_ = 0;
  bool captured_ = false;
  bool data_live_ = false;  // the data string being read goes to the sink
  std::optional<Found> found_;
  base64::Decoder decoder_;
  std::string decoded_;
  std::uint64_t size_ = 0;
  std::vector<std::pair<std::string, std::string>> ids_;
  std::optional<std::string> error_;
};

}  // namespace velmorant::gmail
