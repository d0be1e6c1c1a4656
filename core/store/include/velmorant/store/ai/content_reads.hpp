// Reads for the on-device pipeline and for showing or fetching message content: queued work in
// batches, the active model's quantisation scale, what a summary is made from, and attachment
// and display-HTML lookups. The small embedding reads are in embedding_reads.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/documents/ai_work.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/reads/thread_detail.hpp"

namespace velmorant {

// A message's stored summary as the pipeline compares it before summarising again.
struct ExistingSummary {
  std::string content_hash;
  std::string model;
  std::string prompt_ver;
  bool reported = false;
  friend bool operator==(const ExistingSummary&, const ExistingSummary&) = default;
};

struct EarlierMessage {
  std::optional<std::string> subject;
  std::string body;
  friend bool operator==(const EarlierMessage&, const EarlierMessage&) = default;
};

struct SummaryInput {
  std::vector<EarlierMessage> earlier;  // newest first, at most 5
  std::optional<std::string> subject;
  std::optional<std::string> sender;
  std::optional<std::string> body;
  std::optional<ExistingSummary> existing;
  bool latest = false;           // the thread's newest received message
  bool thread_reported = false;  // some summary of the thread has reported = 2
};

// The stored display HTML and the number of remote images withheld from it.
struct MessageHtmlRow {
  std::string html;
  std::uint32_t remote_images_blocked = 0;
  friend bool operator==(const MessageHtmlRow&, const MessageHtmlRow&) = default;
};

// What a provider needs to download one attachment.
struct AttachmentFetchRef {
  std::int64_t attachment_id = 0;
  std::string message_remote_id;
  std::string attachment_remote_id;
  friend bool operator==(const AttachmentFetchRef&, const AttachmentFetchRef&) = default;
};

struct AttachmentSource {
  std::int64_t account_id = 0;
  std::string message_remote_id;
  std::string attachment_remote_id;  // empty when the row has none
  std::optional<std::string> sha256;  // present: the file is stored already
  friend bool operator==(const AttachmentSource&, const AttachmentSource&) = default;
};

struct AttachmentFile {
  std::string filename;  // empty when NULL
  std::string mime;      // empty when NULL
  std::optional<std::string> sha256;
  friend bool operator==(const AttachmentFile&, const AttachmentFile&) = default;
};

// The demo mailbox's document, which gets its file on seeding with the cover image.
inline constexpr std::string_view kDemoRedlinesRemoteId = "demo-redlines";
// Every demo attachment that gets a file on seeding (the redlines and the files generated for
// the other demo threads), as a JSON array for json_each.
inline constexpr std::string_view kDemoFileRemoteIds =
    R"(["demo-redlines","demo-fees","demo-nda","demo-budget-sheet","demo-office-quote","demo-leave-policy",)"
    R"("demo-receipt-pdf","demo-offsite-hold"])";

namespace queries {

// Fresh work of the lane (newest received first), then due retries (earliest first), n at most.
[[nodiscard]] Result<std::vector<AiWorkItem>> ai_work_batch(db::Connection& conn, std::uint32_t n, std::int64_t now,
                                                            std::int64_t lane);
// Due work of one task in one thread, newest message first.
[[nodiscard]] Result<std::vector<AiWorkItem>> ai_work_for_thread(db::Connection& conn, std::uint32_t n,
                                                                 std::int64_t thread_id, std::int64_t now,
                                                                 AiWorkTask task);
// The active model's scale; "Query returned no rows" for a missing or inactive model.
[[nodiscard]] Result<double> model_int8_scale(db::Connection& conn, std::int64_t model_id);

[[nodiscard]] Result<std::optional<SummaryInput>> summary_input_rows(db::Connection& conn, std::int64_t message_id);

[[nodiscard]] Result<std::optional<std::string>> inline_image_blob(db::Connection& conn, std::int64_t message_id,
                                                                  std::string_view content_id);
[[nodiscard]] Result<std::optional<MessageHtmlRow>> message_html_row(db::Connection& conn, std::int64_t message_id);
[[nodiscard]] Result<std::optional<AttachmentSource>> attachment_fetch_ref(db::Connection& conn,
                                                                          std::int64_t attachment_id);
// Attachments without a file, with a remote id, of messages dated `oldest` or later and of at
// most `largest` bytes; newest messages first.
[[nodiscard]] Result<std::vector<AttachmentFetchRef>> attachments_to_fetch(db::Connection& conn,
                                                                           std::int64_t account_id,
                                                                           std::int64_t oldest, std::uint64_t largest,
                                                                           std::uint32_t limit);
// Every attachment of the message in id order.
[[nodiscard]] Result<std::vector<AttachmentRecord>> attachment_rows(db::Connection& conn, std::int64_t message_id);
[[nodiscard]] Result<std::optional<AttachmentFile>> attachment_file_row(db::Connection& conn,
                                                                       std::int64_t attachment_id);
// The demo cover image (by its content id) and demo files (`kDemoFileRemoteIds`) of every account
// that have no file yet.
[[nodiscard]] Result<std::vector<AttachmentFetchRef>> demo_attachments_without_blob(db::Connection& conn,
                                                                                    std::string_view cover_content_id);

}  // namespace queries

}  // namespace velmorant
