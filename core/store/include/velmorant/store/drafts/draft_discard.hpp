// Discarding a draft from the thread it is shown in, where the reader shows it as one of the
// thread's messages. Inside the caller's writer job.
#pragma once

#include <cstdint>
#include <string>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant::drafts {

// The message must be a draft of that thread lying in the Drafts folder and not in Trash, else
// InvalidArgument "that message isn't a draft in this conversation". A draft the user writes here
// is discarded as `discard_draft` does ("this draft is being sent" once its send has started); a
// draft message without a draft of ours (one that came from the provider) goes to Trash as a
// queued move of that message alone. Gives the undo token.
[[nodiscard]] Result<std::string> discard_draft_message(WriteTx& tx, std::int64_t thread_id, std::int64_t message_id);

}  // namespace velmorant::drafts
