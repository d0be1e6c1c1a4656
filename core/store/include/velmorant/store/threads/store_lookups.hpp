// Small one-query lookups that several writers and reads share: a message's thread and the
// threads of a folder. Each runs on whatever connection the caller holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"

namespace velmorant {

namespace messages {
// The message's thread; none when no message has the id.
[[nodiscard]] inline Result<std::optional<std::int64_t>> thread_of(db::Connection& conn, std::int64_t message_id) {
  return lookups::message_thread(conn, message_id);
}
}  // namespace messages

namespace containers {
// Whether the message is in a folder with that role ("inbox", "sent" ...).
[[nodiscard]] Result<bool> message_in_role(db::Connection& conn, std::int64_t message_id, std::string_view role);
// Every thread with a message in the folder, once each, in no set order.
[[nodiscard]] Result<std::vector<std::int64_t>> threads_of_container(db::Connection& conn, std::int64_t container_id);
}  // namespace containers

}  // namespace velmorant
