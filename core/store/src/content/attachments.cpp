#include "velmorant/store/content/attachments.hpp"

#include <limits>
#include <string_view>

namespace velmorant {
namespace attachments {

Result<AttachmentKey> attachment_key_from_row(const db::Statement& st) {
  auto id = st.get_int64(0);
  if (!id) return std::unexpected(id.error());
  auto remote_id = st.get_opt_text(1);
  if (!remote_id) return std::unexpected(remote_id.error());
  return AttachmentKey{*id, std::move(*remote_id)};
}

std::int64_t stored_size(std::uint64_t size) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(size > kMax ? kMax : size);
}

}  // namespace attachments

namespace messages {

Status apply_attachments(db::Connection& conn, std::int64_t message_id, const std::vector<RemoteAttachment>& list) {
  constexpr std::string_view kExisting = "SELECT id, remote_id FROM attachment WHERE message_id = ?1 ORDER BY id";
  constexpr std::string_view kDelete = "DELETE FROM attachment WHERE id = ?1";
  constexpr std::string_view kFind = "SELECT id FROM attachment WHERE message_id = ?1 AND remote_id = ?2";
  constexpr std::string_view kUpdate =
      "UPDATE attachment SET filename = ?2, mime = ?3, size = ?4, content_id = ?5, is_inline = ?6\n"
      "                     WHERE id = ?1";
  constexpr std::string_view kInsert =
      "INSERT INTO attachment(message_id, remote_id, filename, mime, size, content_id, is_inline)\n"
      "                     VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

  std::vector<AttachmentKey> existing;
  {
    auto st = conn.prepare(kExisting);
    if (!st) return std::unexpected(st.error());
    st->bind(1, message_id);
    auto read = db::collect(*st, attachments::attachment_key_from_row);
    if (!read) return std::unexpected(read.error());
    existing = std::move(*read);
  }
  for (const AttachmentKey& row : existing) {
    bool listed = false;
    if (row.remote_id) {
      for (const RemoteAttachment& a : list) {
        if (a.remote_id == *row.remote_id) {
          listed = true;
          break;
        }
      }
    }
    if (listed) continue;
    if (auto ran = conn.execute(kDelete, row.id); !ran) return ran;
  }
  for (const RemoteAttachment& a : list) {
    auto found = conn.query_int64(kFind, message_id, a.remote_id);
    if (!found) return std::unexpected(found.error());
    const std::int64_t size = attachments::stored_size(a.size);
    if (*found) {
      if (auto ran = conn.execute(kUpdate, **found, a.filename, a.mime, size, a.content_id, a.is_inline); !ran) {
        return ran;
      }
    } else if (auto ran = conn.execute(kInsert, message_id, a.remote_id, a.filename, a.mime, size, a.content_id,
                                       a.is_inline);
               !ran) {
      return ran;
    }
  }
  return {};
}

}  // namespace messages

namespace blobs {

Status record_blob(WriteTx& tx, std::string_view digest, std::int64_t size) {
  constexpr std::string_view kSql =
      "INSERT INTO blob(sha256, size, last_access) VALUES (?1, ?2, ?3)\n"
      "ON CONFLICT(sha256) DO UPDATE SET last_access = excluded.last_access";
  return tx.conn.execute(kSql, digest, size, tx.now);
}

Result<bool> touch_blob(WriteTx& tx, std::string_view digest) {
  constexpr std::string_view kSql = "UPDATE blob SET last_access = ?2 WHERE sha256 = ?1";
  if (auto ran = tx.conn.execute(kSql, digest, tx.now); !ran) return std::unexpected(ran.error());
  return tx.conn.changes() == 1;
}

Result<bool> has_blob(WriteTx& tx, std::string_view digest) {
  constexpr std::string_view kSql = "SELECT count(*) FROM blob WHERE sha256 = ?1";
  auto n = tx.conn.query_int64(kSql, digest);
  if (!n) return std::unexpected(n.error());
  return n->value_or(0) > 0;
}

}  // namespace blobs

namespace apply {

Result<bool> record_attachment_blob(WriteTx& tx, std::int64_t attachment_id, std::string_view message_remote_id,
                                    std::string_view attachment_remote_id, std::string_view digest,
                                    std::int64_t size) {
  constexpr std::string_view kStillThere =
      "SELECT count(*) FROM attachment a JOIN message m ON m.id = a.message_id\n"
      " WHERE a.id = ?1 AND a.remote_id = ?2 AND m.remote_id = ?3";
  constexpr std::string_view kLink = "UPDATE attachment SET sha256 = ?2 WHERE id = ?1";
  auto n = tx.conn.query_int64(kStillThere, attachment_id, attachment_remote_id, message_remote_id);
  if (!n) return std::unexpected(n.error());
  if (n->value_or(0) == 0) return false;
  if (auto ok = blobs::record_blob(tx, digest, size); !ok) return std::unexpected(ok.error());
  if (auto ran = tx.conn.execute(kLink, attachment_id, digest); !ran) return std::unexpected(ran.error());
  return true;
}

}  // namespace apply
}  // namespace velmorant
