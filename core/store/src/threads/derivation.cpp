#include "velmorant/store/threads/derivation.hpp"

#include <string_view>

#include "velmorant/sanitize/direction.hpp"

namespace velmorant {

namespace aggregate {

bool thread_rtl(const std::optional<std::string>& subject, const std::optional<std::string>& sender) {
  if (subject && compose::first_letter_is_rtl(*subject)) return true;
  return sender && compose::first_letter_is_rtl(*sender);
}

}  // namespace aggregate

namespace threads {

std::optional<std::int64_t> first_new_message(const std::optional<SeenMark>& seen,
                                              const std::vector<ShownMessage>& messages, std::size_t start) {
  if (!seen) return std::nullopt;
  for (std::size_t i = start; i < messages.size(); ++i) {
    const ShownMessage& m = messages[i];
    if (!m.received) continue;
    if (m.date > seen->date || (m.date == seen->date && m.id > seen->message_id)) return m.id;
  }
  return std::nullopt;
}

}  // namespace threads

namespace containers {
namespace {

template <std::size_t N>
std::set<std::int64_t> ids_with_roles(const std::vector<RoleRow>& rows, const std::string_view (&roles)[N]) {
  std::set<std::int64_t> out;
  for (const RoleRow& row : rows) {
    for (std::string_view role : roles) {
      if (row.role == role) {
        out.insert(row.id);
        break;
      }
    }
  }
  return out;
}

constexpr std::string_view kMailboxRoles[] = {"archive", "snoozed", "inbox", "trash", "junk"};
constexpr std::string_view kDraftAndSentRoles[] = {"drafts", "sent"};

}  // namespace

std::set<std::int64_t> mailbox_role_ids(const std::vector<RoleRow>& rows) {
  return ids_with_roles(rows, kMailboxRoles);
}

std::set<std::int64_t> draft_and_sent_ids(const std::vector<RoleRow>& rows) {
  return ids_with_roles(rows, kDraftAndSentRoles);
}

}  // namespace containers

}  // namespace velmorant
