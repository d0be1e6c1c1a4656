// Editing a draft while the composer is open: each edit is stored at once (the draft row, its
// message and its search text) and the upload to the provider is debounced, one queued save
// pushed back to five seconds after the latest edit. Also the removal of a draft closed without
// any edit, and what a confirmed save records. Inside the caller's writer job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/documents/compose_doc.hpp"
#include "velmorant/store/documents/draft_lists.hpp"
#include "velmorant/store/sync/draft_load.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// What the composer hands over with each edit.
struct ComposeEdit {
  std::vector<Address> to;
  std::vector<Address> cc;
  std::vector<Address> bcc;
  std::string subject;
  ComposeDoc doc;
  bool include_quote = false;
  bool include_signature = true;
  friend bool operator==(const ComposeEdit&, const ComposeEdit&) = default;
};

// How long after the latest edit a draft's save becomes due.
inline constexpr std::int64_t kDraftSaveDelayMs = 5000;
// The length of a draft's snippet, in characters.
inline constexpr std::size_t kDraftSnippetChars = 200;

namespace drafts {

// The refusal of an edit to a draft that is held, sending or discarded.
inline constexpr std::string_view kNotEditing = "this draft is no longer being edited";

// Stores an edit of a draft that is being edited (a failed draft is being edited again) and
// makes its save due five seconds from now.
[[nodiscard]] Status save_edit(WriteTx& tx, std::int64_t draft_id, const ComposeEdit& edit);

// Writes the edit into the draft (one more revision, the given state, no last error), its
// message's subject, snippet and date, and its search text.
[[nodiscard]] Status store_edit(db::Connection& conn, std::int64_t now, const DraftRecord& draft,
                                const ComposeEdit& edit, std::string_view state);

// Moves the message's queued save to `not_before` (dropping a retry time), or queues one when
// none is waiting; a save already in flight is left alone.
[[nodiscard]] Status schedule_save(WriteTx& tx, std::int64_t message_id, std::int64_t account_id,
                                   std::int64_t not_before);

// Removes a draft that was opened and never edited, with its message; true when it did.
[[nodiscard]] Result<bool> close_untouched(WriteTx& tx, std::int64_t draft_id);

// What the provider confirmed of a save: its handle, its id for the draft's message, its version
// and kept state, and the revision saved (the confirmed revision never goes down). The save's
// row leaves the outbox.
struct SavedDraft {
  std::string draft_id;    // the provider's handle of the draft
  std::string message_id;  // the provider's id of the draft's message
  std::optional<std::string> version;
  std::optional<std::vector<std::uint8_t>> state;  // none keeps the stored state
};
[[nodiscard]] Status record_saved(WriteTx& tx, std::int64_t mutation_id, std::int64_t draft_id, std::int64_t rev,
                                  const SavedDraft& saved);

// The draft's ids, thread, state and revision only, without reading its documents; NotFound
// for an unknown draft.
[[nodiscard]] Result<DraftRecord> load_draft_head(db::Connection& conn, std::int64_t draft_id);

// The text of a document as the search index and the snippet see it: each text block's runs,
// blocks joined by line feeds; tables give nothing.
[[nodiscard]] std::string body_text(const ComposeDoc& doc);

}  // namespace drafts
}  // namespace velmorant
