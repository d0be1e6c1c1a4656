// The facts of one message that rules and triage look at besides its text: how long its
// conversation is, whether the user is addressed in To or Cc, whether the user knows the sender
// or has written in the conversation, and the header marks stored with the message.
//
// Reads only: runs on the writer connection inside a job or on a reader connection.
#pragma once

#include <cstdint>
#include <optional>

#include "velmorant/store/content/contacts.hpp"
#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"

namespace velmorant {

// Where the account's own address appears among a message's recipients; To wins over Cc.
enum class Addressed : std::uint8_t { To, Cc, Neither };

struct MessageFacts {
  std::uint32_t thread_len = 0;  // the thread's message count
  Addressed addressed = Addressed::Neither;
  bool wrote_to_sender = false;    // the sender's contact has a sent score above 0
  bool replied_in_thread = false;  // another message of the thread is in Sent
  bool bulk_header = false;
  bool auto_submitted = false;  // the stored mark, or a sender address that looks automated
  bool has_invite = false;
  bool has_attachment = false;

  friend bool operator==(const MessageFacts&, const MessageFacts&) = default;
};

namespace triage {
// The facts of message `message_id`; none when the message does not exist.
[[nodiscard]] Result<std::optional<MessageFacts>> message_facts(db::Connection& conn, std::int64_t message_id);
}  // namespace triage

namespace queries {
// Whether the account's own address is among the message's participants in `role`; the
// addresses compare without the case of ASCII letters.
[[nodiscard]] Result<bool> user_in_recipients(db::Connection& conn, std::int64_t account_id, std::int64_t message_id,
                                              ParticipantRole role);
}  // namespace queries

}  // namespace velmorant
