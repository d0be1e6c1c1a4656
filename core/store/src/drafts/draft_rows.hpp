// Small writes on draft rows that several draft operations share. Private to the drafts folder.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/documents/draft_lists.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/sync/remote_message.hpp"
#include "velmorant/store/foundation/stored_names.hpp"

namespace velmorant::drafts {

// Stores the provider's kept state of a draft; none keeps what is stored.
[[nodiscard]] Status keep_provider_state(db::Connection& conn, std::int64_t draft_id,
                                         const std::optional<std::vector<std::uint8_t>>& state);

// A draft the user may still change: being edited, or failed and being edited again.
[[nodiscard]] inline bool is_editable(ComposeState state) {
  return state == ComposeState::Editing || state == ComposeState::Failed;
}

// A draft's recipients in the form the mail model records them.
[[nodiscard]] std::vector<MailAddress> mail_addresses(const std::vector<Address>& list);

}  // namespace velmorant::drafts
