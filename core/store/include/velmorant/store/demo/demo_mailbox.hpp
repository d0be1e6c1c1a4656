// The demo mailbox: one account with folders, labels, 18 written threads (29 messages, English
// and Arabic) and any number of generated filler messages, stored through the same operations
// as synced mail (account, folder list, label catalogue, one change page, bodies), with triage
// decisions, summaries and the files whose bytes the demo carries. Seeding is idempotent:
// once the demo account exists nothing is added, and a given filler count always gives the same
// mailbox (dates are relative to the seeding time).
#pragma once

#include <cstdint>
#include <span>
#include <optional>
#include <string_view>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/triage/split.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant::demo {

// The provider name the demo account stores; no sync provider has it.
inline constexpr std::string_view kProvider = "demo";

// Seeds the mailbox with `filler_count` filler messages unless the demo account exists, and
// gives the demo account's id. Any failure fails the whole job, so nothing of it stays.
[[nodiscard]] Result<std::int64_t> seed_mailbox(WriteTx& tx, std::uint32_t filler_count);

// Stores a triage decision for the message (decided now, with `reason` when given), drops its
// queued triage work and carries the split into its thread. NotFound without the message.
[[nodiscard]] Status set_triage(WriteTx& tx, std::int64_t message_id, Triage split, std::string_view source,
                                double confidence, std::string_view model_version,
                                std::optional<std::string_view> reason = std::nullopt);

// The bytes of the two demo files: a one-page PDF of 408 bytes and a 68-byte transparent PNG.
[[nodiscard]] std::span<const std::uint8_t> redlines_pdf();
[[nodiscard]] std::span<const std::uint8_t> cover_png();

// Writes the demo files of every attachment that still lacks them (the documents by their remote
// ids, the cover by its content id) and links them. The first failure is returned.
[[nodiscard]] Status attach_demo_files(Store& store);

}  // namespace velmorant::demo

namespace velmorant::store {

// The most filler messages a demo mailbox is seeded with: a count from outside must not fill the
// memory or the disk.
inline constexpr std::uint32_t kMaxDemoFillers = 1'000'000;

// Seeds the demo mailbox in one interactive write job, then stores the demo files still
// missing; gives the demo account's id. A failed file write is returned after the mailbox has
// been committed, and the next call writes exactly the files still missing. More than
// `kMaxDemoFillers` fillers is InvalidArgument, before anything is written.
[[nodiscard]] Result<std::int64_t> seed_demo_mailbox(Store& store, std::uint32_t filler_count);

}  // namespace velmorant::store
