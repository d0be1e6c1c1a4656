// Contacts and participants: every address on stored mail becomes a contact of the mail's
// account, and every message records who took part in it and in which role. Contact scores are
// raised only when a participant row is new for the message, so storing, re-fetching or
// backfilling a message never counts it twice.
//
// The writes run on the writer connection inside the caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/sync/remote_message.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// The role of a `message_participant` row.
enum class ParticipantRole : std::uint8_t { sender = 0, to = 1, cc = 2, bcc = 3, reply_to = 4 };

// Who took part in a message, as the reply drafts need it (Bcc rows are left out).
struct MessageParticipants {
  std::optional<MailAddress> sender;
  std::vector<MailAddress> to;
  std::vector<MailAddress> cc;
  std::vector<MailAddress> reply_to;

  friend bool operator==(const MessageParticipants&, const MessageParticipants&) = default;
};

// A sent message's weight in thirty-day units: its date divided by 2592000000 ms.
inline constexpr double kSentScorePeriodMs = 2592000000.0;

namespace contacts {

// The account's contact for the address (emails compare without letter case), created when
// missing. A contact without a name takes the address's trimmed name; a stored name is kept. A
// contact found here is a mail contact from now on.
[[nodiscard]] Result<std::int64_t> ensure_contact(db::Connection& conn, std::int64_t account_id,
                                                  const MailAddress& address);

// Records the message's sender. The first time for this message, the contact's score rises by
// one, its last-contacted time moves to the message date when later, and the message points at
// the contact. The score and the time are written at the end of the job (write_sender_counts).
[[nodiscard]] Status record_sender(WriteTx& tx, std::int64_t message_id, const MailAddress& sender,
                                   std::int64_t date);

// The same for a message inserted in this job whose row already names `contact_id` (the sender's
// contact, from ensure_contact).
[[nodiscard]] Status record_new_sender(WriteTx& tx, std::int64_t message_id, std::int64_t contact_id,
                                       std::int64_t date);

// Writes the scores and last-contacted times the job's counted senders have left waiting: once per
// contact, in contact order, the same values one write per message gives. WriteTx::finish runs it;
// a step that deletes contacts runs it first.
[[nodiscard]] Status write_sender_counts(WriteTx& tx);

// Records the message's recipients in message order. A Cc recipient loses a To row of the same
// message. For a message in Sent, each contact that was not a recipient of it yet gets its sent
// score raised (a decayed count stored as a base-2 logarithm). Reply-To addresses only get rows.
[[nodiscard]] Status record_participants(WriteTx& tx, std::int64_t message_id, const std::vector<MailAddress>& to,
                                         const std::vector<MailAddress>& cc, const std::vector<MailAddress>& bcc,
                                         const std::vector<MailAddress>& reply_to, std::int64_t date);

// record_participants (without Bcc) for a message known to be of `account_id`. For a message
// inserted in this job (`new_message`), whose recipient rows are all written here, they are
// followed in memory instead of being read back.
[[nodiscard]] Status record_recipients_of(WriteTx& tx, std::int64_t account_id, std::int64_t message_id,
                                          const std::vector<MailAddress>& to, const std::vector<MailAddress>& cc,
                                          const std::vector<MailAddress>& reply_to, std::int64_t date,
                                          bool new_message = false);
// The same for a caller that already knows whether the message is in a Sent container.
[[nodiscard]] Status record_recipients_in(WriteTx& tx, std::int64_t account_id, std::int64_t message_id, bool in_sent,
                                          const std::vector<MailAddress>& to, const std::vector<MailAddress>& cc,
                                          const std::vector<MailAddress>& reply_to, std::int64_t date,
                                          bool new_message = false);

// The sent score after one more message at `t` (thirty-day units): `t` for a score of 0, else
// log2(2^old + 2^t) computed without overflow.
[[nodiscard]] double raised_sent_score(double old, double t);

// The message's sender, To, Cc and Reply-To addresses.
[[nodiscard]] Result<MessageParticipants> message_participants(db::Connection& conn, std::int64_t message_id);

// The message's account; a missing message is a store error.
[[nodiscard]] Result<std::int64_t> message_account(db::Connection& conn, std::int64_t message_id);

// Reads back a stored address text ("Name email, Other Name other@x"): pieces split at ", "
// are joined again until their last word holds an "@", so names with ", " survive. Never fails;
// text it cannot read gives fewer addresses.
[[nodiscard]] std::vector<MailAddress> parse_address_list(std::string_view text);

}  // namespace contacts
}  // namespace velmorant
