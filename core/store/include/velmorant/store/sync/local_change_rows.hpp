// Small helpers over the rows of local changes that several write paths share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/documents/message_state.hpp"
#include "velmorant/store/foundation/error.hpp"

namespace velmorant {

namespace undo {
// Deletes the local undo record `token` on the writer connection; gives the rows deleted (0 or 1).
[[nodiscard]] Result<std::int64_t> delete_local_undo(db::Connection& conn, std::string_view token);
}  // namespace undo

namespace outbox {
// The stored text of a queued change's prior states.
[[nodiscard]] Result<std::string> inverse_text(const MessageStateMap& inverse);
}  // namespace outbox

}  // namespace velmorant
