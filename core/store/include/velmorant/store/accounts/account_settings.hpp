// What the user chooses about each account, kept only on this device: the order of the accounts,
// an account's own name, accent colour, reach of online models, remote-image choice and trusted
// image senders. Each write runs inside the caller's writer job and marks the account changed;
// nothing is queued for the provider. Also the pooled reads of the swipe setting and of an account
// by its address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/accounts/account_colour.hpp"
#include "velmorant/store/accounts/account_reads.hpp"
#include "velmorant/store/documents/swipes.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/read.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// The longest account name kept, in characters.
inline constexpr std::size_t kAccountLabelChars = 64;

namespace accounts {
// Positions 0, 1, 2, ... in the given order; InvalidArgument "the order must name every account
// once" unless the list names every account exactly once.
[[nodiscard]] Status reorder_accounts(WriteTx& tx, const std::vector<std::int64_t>& account_ids);
// The text trimmed and cut to 64 characters (NULL when nothing is left); NotFound without the account.
[[nodiscard]] Status set_account_label(WriteTx& tx, std::int64_t account_id, std::string_view label);
[[nodiscard]] Status set_account_colour(WriteTx& tx, std::int64_t account_id, AccountColour colour);
[[nodiscard]] Status set_ai_reach(WriteTx& tx, std::int64_t account_id, AiReach reach);
}  // namespace accounts

namespace images {
[[nodiscard]] Status set_images_choice(WriteTx& tx, std::int64_t account_id, ImagesChoice choice);
// Trusts the sender of the message in its account and gives the sender's address; NotFound
// without the message, InvalidArgument "the message has no sender" without a sender contact.
[[nodiscard]] Result<std::string> trust_sender(WriteTx& tx, std::int64_t message_id);
// Never fails for an address that is not trusted.
[[nodiscard]] Status untrust_sender(WriteTx& tx, std::int64_t account_id, std::string_view address);
}  // namespace images

namespace read {
[[nodiscard]] Result<Swipes> swipes(ReaderPool& pool, const SwipeAvailability& availability);
// The lowest id of the provider's accounts with that address, ASCII case ignored.
[[nodiscard]] Result<std::optional<std::int64_t>> account_by_address(ReaderPool& pool, std::string_view provider,
                                                                     std::string_view address);
}  // namespace read

}  // namespace velmorant
