// Storing a fetched body: the display HTML, the list preview (snippet), the searchable text, the
// attachments and headers that came with it, the thread's aggregates and the message's on-device
// work, all in the caller's writer transaction. Beside it, the store-wide walk that recomputes
// the snippets of stored bodies in batches, resuming from a cursor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/sync/remote_message.hpp"
#include "velmorant/store/content/snippet_walk.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// A fetched body as the store keeps it: sanitised for display, its text, headers and attachments.
struct StoredBody {
  std::string remote_id;
  std::string html;  // the sanitised display HTML, stored unchanged
  std::string text;  // the plain-text body: snippet source and search text
  MessageHeaders headers;
  std::vector<RemoteAttachment> attachments;
  std::uint32_t remote_images_blocked = 0;

  friend bool operator==(const StoredBody&, const StoredBody&) = default;
};

// Stores the body of the account's message with `body.remote_id` and gives its id, or nothing
// (with nothing written) when the account has no such message. The HTML row is replaced, the body
// state becomes 2, a non-empty preview replaces the snippet, the search text is rewritten only
// when it changed, and the thread is refreshed.
[[nodiscard]] Result<std::optional<std::int64_t>> set_body(WriteTx& tx, std::int64_t account_id,
                                                           const StoredBody& body);

}  // namespace velmorant
