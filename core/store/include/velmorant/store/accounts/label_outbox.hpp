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

#include "velmorant/store/accounts/mail_names.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// What the provider is asked to do with its label catalogue.
struct LabelChange {
  struct Create {
    std::string name;
    LabelColour colour = LabelColour::grey;
    friend bool operator==(const Create&, const Create&) = default;
  };
  struct Rename {
    std::string provider_id;
    std::string name;
    friend bool operator==(const Rename&, const Rename&) = default;
  };
  struct Recolour {
    std::string provider_id;
    LabelColour colour = LabelColour::grey;
    friend bool operator==(const Recolour&, const Recolour&) = default;
  };
  struct Delete {
    std::string provider_id;
    friend bool operator==(const Delete&, const Delete&) = default;
  };
  std::variant<Create, Rename, Recolour, Delete> change;
  friend bool operator==(const LabelChange&, const LabelChange&) = default;
};

// One queued catalogue row due now. Without `change` there is nothing to ask the provider: the
// caller answers Done.
struct DueLabelChange {
  std::int64_t id = 0;  // the outbox row
  std::int64_t account_id = 0;
  std::int64_t attempts = 0;
  std::optional<LabelChange> change;
  friend bool operator==(const DueLabelChange&, const DueLabelChange&) = default;
};

// The provider's answer to one catalogue change.
struct LabelChangeOutcome {
  struct Created {
    std::string provider_id;
  };
  struct Done {};
  struct Gone {};  // the provider doesn't have the label
  struct Retry {
    std::string reason;
  };
  struct Rejected {
    std::string reason;
  };
  std::variant<Created, Done, Gone, Retry, Rejected> outcome;
};

namespace labels {

// The catalogue changes due now, oldest first, at most `limit`. A row whose operation doesn't
// read is set aside as failed with "bad label operation: …" and the selection goes on.
[[nodiscard]] Result<std::vector<DueLabelChange>> due_label_changes(WriteTx& tx,
                                                                    std::optional<std::int64_t> account_id,
                                                                    std::uint32_t limit);

// Settles a catalogue row with the provider's answer: Retry schedules it again, anything else
// settles the label and removes the row. A row that is gone changes nothing.
[[nodiscard]] Status apply_label_change_result(WriteTx& tx, std::int64_t row_id, const LabelChangeOutcome& outcome);

// Gives a label its provider id. Another label of the account that already has the id (brought in
// by the catalogue sync before this answer) is folded into this one.
[[nodiscard]] Status set_label_remote_id(WriteTx& tx, std::int64_t label_id, std::string_view provider_id);

}  // namespace labels
}  // namespace velmorant
