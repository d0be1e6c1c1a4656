#include "velmorant/store/rules/message_facts.hpp"

#include <limits>
#include <string>

#include "velmorant/store/content/header_facts.hpp"

namespace velmorant {
namespace {

constexpr std::string_view kFactsRow =
    "SELECT m.account_id, m.thread_id, m.bulk_header, m.auto_submitted, m.has_invite, m.has_attachments,"
    " t.msg_count, s.email, coalesce(s.sent_score, 0) > 0"
    " FROM message m JOIN thread t ON t.id = m.thread_id"
    " LEFT JOIN contact s ON s.id = m.from_contact_id"
    " WHERE m.id = ?1";

constexpr std::string_view kRepliedInThread =
    "SELECT EXISTS(SELECT 1 FROM message o"
    " JOIN message_container mc ON mc.message_id = o.id"
    " JOIN container k ON k.id = mc.container_id"
    " WHERE o.thread_id = ?1 AND o.id <> ?2 AND k.role = ?3)";

constexpr std::string_view kUserInRecipients =
    "SELECT EXISTS(SELECT 1 FROM message_participant p"
    " JOIN contact u ON u.id = p.contact_id"
    " JOIN account a ON a.id = ?1 AND a.email = u.email COLLATE NOCASE"
    " WHERE p.message_id = ?2 AND p.role = ?3)";

std::uint32_t clamp_count(std::int64_t n) {
  if (n < 0) return 0;
  if (n > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(n);
}

}  // namespace

namespace queries {

Result<bool> user_in_recipients(db::Connection& conn, std::int64_t account_id, std::int64_t message_id,
                                ParticipantRole role) {
  auto st = conn.prepare(kUserInRecipients);
  if (!st) return std::unexpected(st.error());
  st->bind(1, account_id).bind(2, message_id).bind(3, static_cast<std::int64_t>(role));
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return store_error("Query returned no rows");
  return st->get_bool(0);
}

}  // namespace queries

namespace triage {

Result<std::optional<MessageFacts>> message_facts(db::Connection& conn, std::int64_t message_id) {
  MessageFacts facts;
  std::int64_t account_id = 0;
  std::int64_t thread_id = 0;
  bool auto_mark = false;
  std::optional<std::string> sender_email;
  {
    auto st = conn.prepare(kFactsRow);
    if (!st) return std::unexpected(st.error());
    st->bind(1, message_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<MessageFacts>{};
    auto account = st->get_int64(0);
    if (!account) return std::unexpected(account.error());
    auto thread = st->get_int64(1);
    if (!thread) return std::unexpected(thread.error());
    bool marks[4];
    for (int i = 0; i < 4; ++i) {
      auto b = st->get_bool(2 + i);
      if (!b) return std::unexpected(b.error());
      marks[i] = *b;
    }
    auto count = st->get_int64(6);
    if (!count) return std::unexpected(count.error());
    auto email = st->get_opt_text(7);
    if (!email) return std::unexpected(email.error());
    auto wrote = st->get_bool(8);
    if (!wrote) return std::unexpected(wrote.error());
    account_id = *account;
    thread_id = *thread;
    facts.bulk_header = marks[0];
    auto_mark = marks[1];
    facts.has_invite = marks[2];
    facts.has_attachment = marks[3];
    facts.thread_len = clamp_count(*count);
    sender_email = std::move(*email);
    facts.wrote_to_sender = *wrote;
  }
  {
    auto st = conn.prepare(kRepliedInThread);
    if (!st) return std::unexpected(st.error());
    st->bind(1, thread_id).bind(2, message_id).bind(3, "sent");
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return store_error("Query returned no rows");
    auto b = st->get_bool(0);
    if (!b) return std::unexpected(b.error());
    facts.replied_in_thread = *b;
  }
  auto in_to = queries::user_in_recipients(conn, account_id, message_id, ParticipantRole::to);
  if (!in_to) return std::unexpected(in_to.error());
  if (*in_to) {
    facts.addressed = Addressed::To;
  } else {
    auto in_cc = queries::user_in_recipients(conn, account_id, message_id, ParticipantRole::cc);
    if (!in_cc) return std::unexpected(in_cc.error());
    facts.addressed = *in_cc ? Addressed::Cc : Addressed::Neither;
  }
  facts.auto_submitted = auto_mark || (sender_email && sender::looks_automated(*sender_email));
  return facts;
}

}  // namespace triage
}  // namespace velmorant
