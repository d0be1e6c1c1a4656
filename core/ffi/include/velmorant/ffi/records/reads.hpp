// Records of the thread reader and the composer's reads, in their fields' order (the order they
// cross the exported interface in).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmorant/store/content/inline_image.hpp"
#include "velmorant/store/reads/people_reads.hpp"
#include "velmorant/store/sync/remote_message.hpp"
#include "velmorant/store/triage/split.hpp"
#include "velmorant/sync/observers.hpp"

namespace velmorant {

// Whether a message's body can be shown now.
enum class BodyState : std::uint8_t { cached = 1, headersOnly = 2, fetching = 3, failed = 4 };

// One attachment of a message; in a thread read its state is `remote` or `local`.
struct AttachmentInfo {
  std::int64_t id = 0;
  std::string name;
  std::string mime;
  std::uint64_t size = 0;
  bool inline_ = false;
  AttachmentState state;
  friend bool operator==(const AttachmentInfo&, const AttachmentInfo&) = default;
};

// One message of a thread.
struct MessageHeader {
  std::int64_t id = 0;
  std::optional<MailAddress> from;
  std::vector<MailAddress> to;
  std::string subject;
  std::int64_t date_unix_ms = 0;
  bool is_read = false;
  bool flagged = false;
  bool has_attachments = false;
  std::string snippet;
  bool rtl = false;
  BodyState body_state = BodyState::headersOnly;
  bool is_draft = false;
  std::vector<AttachmentInfo> attachments;
  friend bool operator==(const MessageHeader&, const MessageHeader&) = default;
};

// One thread as the reader shows it.
struct ThreadDetail {
  std::int64_t id = 0;
  std::int64_t account = 0;
  std::string own_address;
  std::string subject;
  Triage triage = Triage::unsure;
  std::optional<std::string> summary;
  bool summary_rtl = false;
  std::vector<MessageHeader> messages;
  std::vector<std::int64_t> labels;
  std::optional<std::int64_t> new_from;
  friend bool operator==(const ThreadDetail&, const ThreadDetail&) = default;
};

// One recipient suggestion: optional name, address, whether it came from the provider's directory.
using ContactMatch = ContactMatchRow;

}  // namespace velmorant
