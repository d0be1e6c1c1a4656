// A message's fetched headers in the form the message row and its search text keep them; shared
// by the insert of a new message and the later storing of headers. Private to the store.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"
#include "velmorant/store/sync/remote_message.hpp"

namespace velmorant::messages {

struct StoredHeaders {
  std::optional<std::string> in_reply_to;
  std::string references_text;        // the normalised references in order, space-separated
  std::set<std::string> referenced;   // the references and the reply target, each once
  std::string to_text;                // To and Cc as the search text keeps them
  bool bulk = false;
  bool auto_submitted = false;
  std::optional<std::string> list_id;
  bool has_invite = false;
};

[[nodiscard]] StoredHeaders stored_headers(const MessageHeaders& headers);

// apply_headers for a caller that has written the To text (`stored.to_text`) itself and knows the
// message's date and whether it is in a Sent container: the header columns, the recipients, the
// referenced Message-IDs and any merge of threads they make.
[[nodiscard]] Status apply_stored_headers(WriteTx& tx, std::int64_t account_id, std::int64_t message_id,
                                          const MessageHeaders& headers, const StoredHeaders& stored,
                                          std::int64_t date, bool in_sent);

}  // namespace velmorant::messages
