// The resync sweep: after a walk over a whole folder (or account) recorded every message the
// provider still reports under one scope, the messages it did not report are gone on the provider
// and are deleted, except those with a local change (a queued, in-flight or acknowledged outbox
// row, or a draft). Inside the caller's writer job.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant::apply {

// One message a walk did not report.
struct UnseenMessage {
  std::int64_t message_id = 0;
  std::int64_t thread_id = 0;
  std::string remote_id;

  friend bool operator==(const UnseenMessage&, const UnseenMessage&) = default;
};

// Deletes the scope's marks.
[[nodiscard]] Status clear_resync_marks(WriteTx& tx, std::int64_t account_id, std::string_view scope);

// The messages of the account's container `container_remote_id` without a mark of the scope and
// without a local change, in message id order.
[[nodiscard]] Result<std::vector<UnseenMessage>> unseen_messages(WriteTx& tx, std::int64_t account_id,
                                                                 std::string_view scope,
                                                                 std::string_view container_remote_id);
// Their remote ids, in the same order.
[[nodiscard]] Result<std::vector<std::string>> unseen_folder_remote_ids(WriteTx& tx, std::int64_t account_id,
                                                                        std::string_view scope,
                                                                        std::string_view container_remote_id);
// The same test over every message of the account, in any container or none.
[[nodiscard]] Result<std::vector<std::string>> unseen_remote_ids(WriteTx& tx, std::int64_t account_id,
                                                                 std::string_view scope);

// Deletes the container's unreported messages, refreshes their threads, clears the scope's marks
// and gives how many messages it deleted.
[[nodiscard]] Result<std::size_t> finish_resync(WriteTx& tx, std::int64_t account_id, std::string_view scope,
                                                std::string_view container_remote_id);

}  // namespace velmorant::apply
