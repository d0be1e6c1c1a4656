#include "velmorant/store/accounts/move_lookups.hpp"

#include <fmt/format.h>

namespace velmorant {
namespace containers {

Result<std::optional<ContainerRole>> role_of(db::Connection& conn, const Destination& destination) {
  constexpr std::string_view kSql = "SELECT role FROM container WHERE id = ?1";
  const auto* folder = std::get_if<Destination::Folder>(&destination.value);
  if (!folder) return std::optional<ContainerRole>{};
  auto role = conn.query_text(kSql, folder->id);
  if (!role) return std::unexpected(role.error());
  if (*role == "sent") return std::optional<ContainerRole>(ContainerRole::sent);
  if (*role == "drafts") return std::optional<ContainerRole>(ContainerRole::drafts);
  return std::optional<ContainerRole>{};
}

}  // namespace containers

namespace threads {

Result<bool> any_matches(db::Connection& conn, const std::vector<std::int64_t>& thread_ids, std::string_view sql) {
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(st.error());
  for (std::int64_t thread : thread_ids) {
    st->reset();
    st->bind(1, thread);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return store_error("query returned no rows");
    auto yes = st->get_bool(0);
    if (!yes) return std::unexpected(yes.error());
    if (*yes) return true;
  }
  return false;
}

}  // namespace threads

namespace outcome {
namespace {

std::string_view role_phrase(ContainerRole role) {
  switch (role) {
    case ContainerRole::inbox: return "Moved to Inbox";
    case ContainerRole::archive: return "Archived";
    case ContainerRole::sent: return "Moved to Sent";
    case ContainerRole::drafts: return "Moved to Drafts";
    case ContainerRole::trash: return "Moved to Trash";
    case ContainerRole::junk: return "Moved to Junk";
    case ContainerRole::snoozed: return "Snoozed";
  }
  return "Moved";
}

}  // namespace

std::string role_text(ContainerRole role, std::uint64_t count) { return count_text(count, role_phrase(role)); }

std::string count_text(std::uint64_t count, std::string_view text) {
  if (count == 1) return std::string(text);
  return fmt::format("{} {} threads", text, count);
}

}  // namespace outcome
}  // namespace velmorant
