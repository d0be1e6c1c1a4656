#include "velmorant/store/content/blob_jobs.hpp"

#include "velmorant/store/accounts/account_writes.hpp"
#include "velmorant/store/content/attachments.hpp"

namespace velmorant::jobs {

Result<BlobLink> record_blob(WriteTx& tx, std::int64_t attachment_id, std::string_view message_remote_id,
                             std::string_view attachment_remote_id, std::string_view digest, std::int64_t size) {
  auto linked = apply::record_attachment_blob(tx, attachment_id, message_remote_id, attachment_remote_id, digest, size);
  if (!linked) return std::unexpected(linked.error());
  if (*linked) return BlobLink{true, true};
  auto known = blobs::has_blob(tx, digest);
  if (!known) return std::unexpected(known.error());
  return BlobLink{false, *known};
}

Status touch_blob(WriteTx& tx, std::string_view digest) {
  auto touched = blobs::touch_blob(tx, digest);
  if (!touched) return std::unexpected(touched.error());
  return {};
}

Result<std::vector<std::string>> remove_account(WriteTx& tx, std::int64_t account_id, bool discard_pending) {
  auto pending = accounts::unsynced_count(tx, account_id);
  if (!pending) return std::unexpected(pending.error());
  if (*pending > 0 && !discard_pending) return std::unexpected(CoreError::unsynced_changes(*pending));
  return apply::remove_account(tx, account_id);
}

}  // namespace velmorant::jobs
