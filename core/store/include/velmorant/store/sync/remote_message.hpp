// What a provider tells the store about one message: the records the sync engine hands over
// when it applies a page of changes. Plain data; the store's operations read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmorant {

// One mailbox: an address with an optional display name.
struct MailAddress {
  std::string email;
  std::optional<std::string> name;

  // The name when it is present and not empty, else the address.
  [[nodiscard]] const std::string& shown_name() const { return name && !name->empty() ? *name : email; }

  friend bool operator==(const MailAddress&, const MailAddress&) = default;
};

// A message's headers as fetched. Texts arrive as the provider gives them (untrimmed, angle
// brackets kept).
struct MessageHeaders {
  std::vector<MailAddress> to;
  std::vector<MailAddress> cc;
  std::vector<MailAddress> reply_to;
  std::vector<std::string> references;  // header order
  std::optional<std::string> in_reply_to;
  std::optional<std::string> list_unsubscribe;
  std::optional<std::string> list_id;
  std::optional<std::string> auto_submitted;
  std::optional<std::string> precedence;
  bool has_invite = false;

  friend bool operator==(const MessageHeaders&, const MessageHeaders&) = default;
};

// Flag states of a message: none, flagged, complete.
inline constexpr std::int64_t kFlagNone = 0;
inline constexpr std::int64_t kFlagFlagged = 1;
inline constexpr std::int64_t kFlagComplete = 2;

// The provider's record of one message.
struct RemoteMessage {
  std::string remote_id;
  std::vector<std::string> containers;  // provider container ids
  std::vector<std::string> references;  // the References header, oldest first
  std::vector<MailAddress> recipients;
  std::string subject;
  std::string snippet;
  std::vector<std::string> labels;  // provider label ids
  std::optional<std::string> message_id;
  std::optional<std::string> in_reply_to;
  std::optional<std::string> provider_thread_id;
  std::optional<MailAddress> sender;
  std::optional<std::string> text_body;
  std::optional<MessageHeaders> headers;
  std::int64_t date = 0;  // Unix ms
  bool read = false;
  std::int64_t flag_state = kFlagNone;
  bool has_attachments = false;
  bool draft = false;
  std::optional<bool> focused;

  friend bool operator==(const RemoteMessage&, const RemoteMessage&) = default;
};

// One stored message's state as a change page reports it; absent fields were not reported.
struct FlagChange {
  std::string remote_id;
  std::optional<std::vector<std::string>> containers;
  std::optional<std::vector<std::string>> labels;
  std::optional<bool> read;
  std::optional<bool> flagged;
  std::optional<bool> focused;

  friend bool operator==(const FlagChange&, const FlagChange&) = default;
};

// One attachment of a fetched body.
struct RemoteAttachment {
  std::string remote_id;
  std::string filename;
  std::string mime;
  std::uint64_t size = 0;
  std::optional<std::string> content_id;
  bool is_inline = false;

  friend bool operator==(const RemoteAttachment&, const RemoteAttachment&) = default;
};

}  // namespace velmorant
