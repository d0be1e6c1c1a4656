// On-device summaries, at most one per message (`summary`). A thread shows the summary of its
// newest received message. The user can report that summary as wrong (`reported` 1) or hide the
// summaries of the whole thread (`reported` 2); a hidden thread stays hidden when later mail of
// it is summarised, and rewriting a summary never lowers its mark.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmorant/sanitize/prepare.hpp"
#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// The language group of a summary or of a triage counter, stored as "ar", "latin" or "other".
enum class LangGroup : std::uint8_t { ar, latin, other };

[[nodiscard]] std::string_view lang_group_name(LangGroup group);
// Exactly one of the three stored texts (letter case counts).
[[nodiscard]] std::optional<LangGroup> lang_group_from_name(std::string_view name);
// The group of a text's detected script: Arabic "ar", Latin "latin", anything else "other".
[[nodiscard]] LangGroup lang_group_of(Script script);

// What a thread shows: the summary text, right to left when its language group is "ar".
struct ThreadSummary {
  std::string text;
  bool rtl = false;
  friend bool operator==(const ThreadSummary&, const ThreadSummary&) = default;
};

namespace summary {

// The `reported` marks of a summary row.
inline constexpr std::int64_t kShown = 0;
inline constexpr std::int64_t kReported = 1;
inline constexpr std::int64_t kHidden = 2;

// Inserts or rewrites the message's summary and clears its queued `summarize` work. A new row
// starts hidden when its thread's summaries are hidden; a rewritten row keeps its mark. Adds the
// thread to the job's changed threads. NotFound (nothing written) for an unknown message.
[[nodiscard]] Status save_summary(WriteTx& tx, std::int64_t message_id, std::string_view text, LangGroup lang,
                                  std::string_view model, std::string_view prompt_ver,
                                  std::string_view content_hash);

// Hides every shown summary of the thread (reported ones stay reported); true when a row changed.
[[nodiscard]] Result<bool> hide_thread_summaries(WriteTx& tx, std::int64_t thread_id);

// Reports the shown summary of the thread's newest received message; true when the row changed.
[[nodiscard]] Result<bool> report_summary(WriteTx& tx, std::int64_t thread_id);

// The shown summary of the thread's newest received message; nothing when that message has no
// shown summary (older messages' summaries are never shown).
[[nodiscard]] Result<std::optional<ThreadSummary>> load_summary(db::Connection& conn, std::int64_t thread_id);

// Whether some message of the thread has a hidden summary.
[[nodiscard]] Result<bool> thread_summaries_hidden(db::Connection& conn, std::int64_t thread_id);

}  // namespace summary
}  // namespace velmorant
