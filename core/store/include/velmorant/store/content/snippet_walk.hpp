// The walk that derives every stored message's list snippet again from its stored body, kept
// apart from the body types so that code holding the provider's records can run it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// The `sync_cursor` scope of the snippet walk; account id 0 marks a store-wide cursor.
inline constexpr std::string_view kPreviewBackfillScope = "preview_backfill_1";

namespace apply {

// Recomputes the snippets of up to `batch_size` messages after the cursor (those with a stored
// body; others are passed over) and moves the cursor past them. True once the walk has reached
// the end of the messages.
[[nodiscard]] Result<bool> backfill_snippets(WriteTx& tx, std::uint32_t batch_size);

// Reads a cursor text as a signed 64-bit decimal number (optional sign, digits only); anything
// else reads as 0.
[[nodiscard]] std::int64_t cursor_position(std::optional<std::string_view> text);

}  // namespace apply
}  // namespace velmorant
