// The provider side of the label catalogue: which queued label operations may go now, what each
// asks of the provider (read from the label as it is now, so a later edit travels with it), and
// the provider's answers settling the label and removing the row. An account's catalogue changes
// reach the provider one at a time in the order they were made; a deletion waits for the thread
// label changes queued before it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmorant/store/accounts/catalogue_changes.hpp"
#include "velmorant/store/accounts/mail_names.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// One queued catalogue row due now. Without `change` there is nothing to ask the provider: the
// caller answers Done.
struct DueLabelChange {
  std::int64_t id = 0;  // the outbox row
  std::int64_t account_id = 0;
  std::int64_t attempts = 0;
  std::optional<LabelChange> change;
  // A creation: the names earlier attempts asked the provider to create the label under, oldest
  // first. An attempt whose answer never arrived may have made it: look for it there first.
  std::vector<std::string> asked;
  friend bool operator==(const DueLabelChange&, const DueLabelChange&) = default;
};

namespace labels {

// The catalogue changes due now, oldest first, at most `limit`. A row whose operation doesn't
// read is set aside as failed with "bad label operation: …" and the selection goes on.
[[nodiscard]] Result<std::vector<DueLabelChange>> due_label_changes(WriteTx& tx,
                                                                    std::optional<std::int64_t> account_id,
                                                                    std::uint32_t limit);

// Claims a due catalogue row (queued -> inflight) just before the provider is asked, and gives
// what to ask now, read from the label as it is; none when the row is no longer queued or its
// account is signed out. A creation records the name it asks under in the row, so that a later
// attempt knows every name an earlier one may have made the label under.
[[nodiscard]] Result<std::optional<DueLabelChange>> claim_label_change(WriteTx& tx, std::int64_t row_id);

// Settles a catalogue row with the provider's answer: Retry schedules it again, anything else
// settles the label and removes the row. A row that is gone changes nothing. A created label is
// called at the provider `provider_name` (by default the name its last attempt asked under): a
// later rename refused gives it that name back.
[[nodiscard]] Status apply_label_change_result(WriteTx& tx, std::int64_t row_id, const LabelChangeOutcome& outcome,
                                               std::optional<std::string> provider_name = std::nullopt);

// The oldest rename or recolour (`kind`: label_rename, label_recolour) of the label still to go,
// queued after row `after` (0: any), takes `before` as the value a refusal of it gives back;
// whether there was one.
[[nodiscard]] Result<bool> hand_on(WriteTx& tx, std::int64_t after, std::string_view kind, std::int64_t label_id,
                                   const std::string& before);

// Gives a label its provider id. Another label of the account that already has the id (brought in
// by the catalogue sync before this answer) is folded into this one.
[[nodiscard]] Status set_label_remote_id(WriteTx& tx, std::int64_t label_id, std::string_view provider_id);

}  // namespace labels
}  // namespace velmorant
