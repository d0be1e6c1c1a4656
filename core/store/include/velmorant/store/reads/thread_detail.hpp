// The thread reader's read: one thread with its head, every shown message in date order with its
// addresses, flags and attachments, its labels, its summary and where the divider above the first
// new message goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/read.hpp"
#include "velmorant/store/sync/remote_message.hpp"
#include "velmorant/store/triage/split.hpp"

namespace velmorant {

// One attachment row.
struct AttachmentRecord {
  // The attachment row's id; a file of a draft being written, held or sent and not yet taken by
  // the provider (which has no attachment row until the provider's copy arrives) has the
  // negative of its draft_attachment id (`draft_file_id`).
  std::int64_t id = 0;
  std::string remote_id;  // empty when NULL
  std::string filename;   // empty when NULL
  std::string mime;       // empty when NULL
  std::uint64_t size = 0;  // 0 when NULL or negative
  bool inline_ = false;
  std::optional<std::string> content_id;
  std::optional<std::string> sha256;  // the blob's name once the file is stored
  friend bool operator==(const AttachmentRecord&, const AttachmentRecord&) = default;
};

// The attachment id a draft's file is known by (see AttachmentRecord::id), and back.
[[nodiscard]] constexpr std::int64_t draft_file_id(std::int64_t draft_attachment_id) { return -draft_attachment_id; }
[[nodiscard]] constexpr bool is_draft_file_id(std::int64_t attachment_id) { return attachment_id < 0; }

// One message of the thread reader.
struct ThreadMessageRecord {
  std::int64_t id = 0;
  std::string remote_id;
  std::optional<MailAddress> from;
  std::vector<MailAddress> to;
  std::string subject;
  std::int64_t date = 0;
  bool is_read = false;
  bool flagged = false;  // flag state 1 only; "complete" is not flagged
  bool has_attachments = false;
  std::int64_t body_state = 0;  // 0 nothing, 1 text, 2 text and HTML
  bool headers = false;         // recipients and threading headers fetched
  std::string snippet;
  bool rtl = false;
  bool is_draft = false;
  std::vector<AttachmentRecord> attachments;
};

struct ThreadDetailRecord {
  std::int64_t id = 0;
  std::int64_t account = 0;
  std::string subject;
  Triage triage = Triage::unsure;
  std::optional<std::string> summary;  // of the newest received message, unless reported
  bool summary_rtl = false;
  std::vector<ThreadMessageRecord> messages;  // date, then id, ascending
  std::vector<std::int64_t> labels;           // shown labels in label order
  std::optional<std::int64_t> new_from;       // first received message after the seen mark
};

namespace queries {
// The thread, or nothing when no thread has that id.
[[nodiscard]] Result<std::optional<ThreadDetailRecord>> thread_detail(db::Connection& conn, std::int64_t thread_id);
}  // namespace queries

namespace read {
// The same on a pooled reader; addresses are parsed after the reader is given back.
[[nodiscard]] Result<std::optional<ThreadDetailRecord>> thread_detail(ReaderPool& pool, std::int64_t thread_id);

// Maps one row of the message query (15 columns); the row's received flag (column 14) is appended
// to `received` first.
[[nodiscard]] Result<ThreadMessageRecord> thread_message_from_sql(const db::Statement& row,
                                                                  std::vector<bool>& received);
// Maps one row of the attachment query.
[[nodiscard]] Result<AttachmentRecord> attachment_from_sql(const db::Statement& row);
}  // namespace read

namespace db {
// Every attachment of a running attachment query, in row order, or the first error.
[[nodiscard]] Result<std::vector<AttachmentRecord>> collect_attachment_rows(Statement& st);
}  // namespace db

}  // namespace velmorant
