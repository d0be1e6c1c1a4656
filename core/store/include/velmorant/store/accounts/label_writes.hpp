// The user's label and label-group edits: creating, renaming, recolouring and deleting labels and
// sorting them into groups. Every edit takes effect in the store at once; a change the provider
// must also make is queued as a label operation (outbox::enqueue_label_op), as far as the
// account's label catalogue allows. Groups never leave the store. Each runs inside a writer job on
// the writer connection and marks the account's labels changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "velmorant/store/accounts/mail_names.hpp"
#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {
namespace labels {

// Creates a label at the end of the account's label order and gives its id. A server label is
// queued for the provider unless the account keeps labels only as names on messages; there, and
// on an account whose label names are its provider ids, the name is its provider id from the start.
// InvalidArgument "a label needs a name", "only the provider makes its own labels",
// "there's already a label called “{}”"; NotFound for an unknown account or group.
[[nodiscard]] Result<std::int64_t> create_label(WriteTx& tx, std::int64_t account_id, std::string_view name,
                                                LabelColour colour, LabelScope scope,
                                                std::optional<std::int64_t> group_id);

// Renames a label; the same name byte for byte changes nothing. A server label can be renamed only
// where the provider's labels have ids of their own.
[[nodiscard]] Status rename_label(WriteTx& tx, std::int64_t label_id, std::string_view name);

// Sets a label's colour; the same colour changes nothing.
[[nodiscard]] Status recolour_label(WriteTx& tx, std::int64_t label_id, LabelColour colour);

// Deletes a label. A local label goes at once. A server label is marked pending "delete", hidden
// from every list and chip, and its deletion queued. Where the provider keeps its own catalogue
// the label's memberships stay until the provider has answered, so a refused deletion brings the
// label back with its mail; elsewhere the label is first taken off its threads as a queued thread
// change (drafts, which never carry provider labels, lose it locally).
[[nodiscard]] Status delete_label(WriteTx& tx, std::int64_t label_id);

// Puts a label into a group of its account, or takes it out of any group.
[[nodiscard]] Status set_label_group(WriteTx& tx, std::int64_t label_id, std::optional<std::int64_t> group_id);

// Creates a group at the end of the account's group order and gives its id.
[[nodiscard]] Result<std::int64_t> create_group(WriteTx& tx, std::int64_t account_id, std::string_view name,
                                                bool exclusive);

// InvalidArgument "there's already a group called “{}”" when another group of the account (not
// `leave_out`) has the name, ASCII letter case ignored.
[[nodiscard]] Status check_group_name_free(db::Connection& conn, std::int64_t account_id, std::string_view name,
                                           std::optional<std::int64_t> leave_out);

[[nodiscard]] Status rename_group(WriteTx& tx, std::int64_t group_id, std::string_view name);

// Deletes a group; its labels stay, ungrouped.
[[nodiscard]] Status delete_group(WriteTx& tx, std::int64_t group_id);

// Sets whether a thread carries at most one of the group's labels. Threads that already carry
// several keep them: the rule applies when a label is next put on threads.
[[nodiscard]] Status set_group_exclusive(WriteTx& tx, std::int64_t group_id, bool exclusive);

// Creates a label in a writer job of its own on the interactive lane and waits for it
// ("writer stopped" when the store drops the job while closing).
[[nodiscard]] Result<std::int64_t> create_label_job(Store& store, std::int64_t account_id, std::string_view name,
                                                    LabelColour colour, LabelScope scope,
                                                    std::optional<std::int64_t> group_id);

}  // namespace labels

namespace jobs {
// Creates a label (labels::create_label).
[[nodiscard]] Result<std::int64_t> create_label(WriteTx& tx, std::int64_t account_id, std::string_view name,
                                                LabelColour colour, LabelScope scope,
                                                std::optional<std::int64_t> group_id);
}  // namespace jobs

}  // namespace velmorant
