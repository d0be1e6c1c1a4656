// A provider's label list in the store: each listed label becomes or updates a `label` row
// (labels the provider owns get scope "system", the others "server"), Gmail's categories share
// one exclusive system group per account, and a label the provider no longer lists goes with its
// memberships. Every write adds the account to the job's `label_accounts`.
//
// Runs on the writer connection inside the folder-and-label job of the sync engine, so a list
// is applied completely or not at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/accounts/mail_names.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// One label of a provider's folder and label list.
struct RemoteLabel {
  std::string remote_id;
  std::string name;
  bool system = false;      // owned by the provider (categories, the Important marker)
  bool categories = false;  // belongs in the provider's categories group
  std::optional<LabelColour> colour;

  friend bool operator==(const RemoteLabel&, const RemoteLabel&) = default;
};

// The categories group every account gets at most one of.
inline constexpr std::string_view kCategoriesGroupName = "Gmail categories";
inline constexpr std::string_view kCategoriesGroupSystem = "gmail_categories";

namespace labels {

// Creates or updates the account's label for `label` and gives its id. A label listed with
// nothing changed writes nothing. Existing labels keep their position; a server label keeps the
// group the user put it in, a system label is put back in the categories group (or none). A
// change between system and server refreshes the label's threads.
[[nodiscard]] Result<std::int64_t> apply_label_catalog(WriteTx& tx, std::int64_t account_id, const RemoteLabel& label);

// Removes the account's label with this remote id, its memberships and its place in the thread
// aggregates. An unknown remote id does nothing.
[[nodiscard]] Status remove_label_by_remote_id(WriteTx& tx, std::int64_t account_id, std::string_view remote_id);

// After a listing of every label the provider has (`listed`, their remote ids): removes the
// account's provider labels it leaves out, as `remove_label_by_remote_id` does. A label stays while
// a change of it is still to go to the provider (a creation, a deletion, a rename, a recolour) or
// while mail carries it (mail may carry labels the catalogue does not list); local labels stay.
[[nodiscard]] Status drop_unlisted_labels(WriteTx& tx, std::int64_t account_id, const std::vector<std::string>& listed);

}  // namespace labels
}  // namespace velmorant
