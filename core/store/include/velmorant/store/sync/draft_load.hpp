// Loading a draft whole: its row joined with its message, every JSON column decoded, its own
// files and, for a forward, the source message's files that travel with it. Reads only, on the
// caller's connection (the writer's inside a job, or a pooled reader).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/documents/compose_doc.hpp"
#include "velmorant/store/documents/draft_lists.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/read.hpp"
#include "velmorant/store/foundation/stored_names.hpp"

namespace velmorant {

enum class ComposeKind : std::uint8_t { New, Reply, ReplyAll, Forward };

// One `draft_attachment` row.
struct DraftAttachment {
  std::int64_t id = 0;
  std::string sha256;
  std::string filename;
  std::optional<std::string> mime;
  std::uint64_t size = 0;
  std::string state;  // "pending", "uploading", "done" or "failed", as stored
  friend bool operator==(const DraftAttachment&, const DraftAttachment&) = default;
};

// A file of a forward's source message that goes with the forward.
struct CarriedAttachment {
  std::int64_t id = 0;
  std::string remote_id;
  std::string filename;
  std::uint64_t size = 0;
  friend bool operator==(const CarriedAttachment&, const CarriedAttachment&) = default;
};

struct DraftRecord {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::int64_t message_id = 0;
  std::int64_t thread_id = 0;
  ComposeKind kind = ComposeKind::New;
  std::optional<std::int64_t> source_message_id;
  std::vector<Address> to;
  std::vector<Address> cc;
  std::vector<Address> bcc;
  std::string subject;
  ComposeDoc doc;
  bool include_quote = true;
  bool include_signature = true;
  ComposeState state = ComposeState::Editing;
  std::int64_t rev = 0;
  std::int64_t synced_rev = 0;
  std::string remote_id;
  std::optional<std::string> last_error;
  std::optional<std::string> provider_draft_id;
  std::optional<ComposeDoc> signature;
  std::vector<OriginalFile> dropped;
  std::vector<DraftAttachment> attachments;
  std::vector<CarriedAttachment> carried;
  bool carried_unlisted = false;  // the source's files may not all be stored yet
  friend bool operator==(const DraftRecord&, const DraftRecord&) = default;
};

namespace drafts {
// "reply", "reply_all" and "forward" exactly; any other text is new.
[[nodiscard]] ComposeKind kind_from_name(std::string_view name);
[[nodiscard]] std::string_view kind_name(ComposeKind kind);
// NotFound without the draft or its message; a bad JSON column is "bad draft json: ...".
[[nodiscard]] Result<DraftRecord> load_draft(db::Connection& conn, std::int64_t draft_id);
}  // namespace drafts

namespace read {
[[nodiscard]] Result<DraftRecord> load_draft(ReaderPool& pool, std::int64_t draft_id);
}  // namespace read

}  // namespace velmorant
