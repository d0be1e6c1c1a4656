// The store side of the user's label and label-group edits: typed names cleaned and checked,
// the facts of a label, the other labels of an exclusive group, the checks that a group is the
// user's, queued label operations for the provider and the removal of a label's rows. Each runs
// inside a writer job on the writer connection; none opens or ends a transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/documents/label_op.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/accounts/mail_names.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// A label as the edits read it.
struct LabelFacts {
  std::int64_t account_id = 0;
  LabelScope scope = LabelScope::system;
  std::string name;
  std::string colour;  // as stored

  friend bool operator==(const LabelFacts&, const LabelFacts&) = default;
};

namespace labels {

// The name without Unicode white space at either end; InvalidArgument "a label needs a name"
// when nothing is left.
[[nodiscard]] Result<std::string> clean_label_name(std::string_view name);

// InvalidArgument "there's already a label called “{name}”" when another label of the account
// that is not a system label has the name, ASCII letter case ignored. `leave_out` is the label
// being renamed.
[[nodiscard]] Status check_name_free(db::Connection& conn, std::int64_t account_id, std::string_view name,
                                     std::optional<std::int64_t> leave_out);

// The label's facts; NotFound for an unknown label or one being deleted.
[[nodiscard]] Result<LabelFacts> label_info(db::Connection& conn, std::int64_t label_id);

// Checks that the account's label may be put on threads (NotFound for an unknown label or one of
// another account; InvalidArgument "this label is managed by the provider" for a system label)
// and gives the other labels of its exclusive group, which the caller takes off those threads.
[[nodiscard]] Result<std::set<std::int64_t>> label_scope_and_group(db::Connection& conn, std::int64_t account_id,
                                                                   std::int64_t label_id);

// The other labels of the label's group when that group is exclusive; otherwise none.
[[nodiscard]] Result<std::set<std::int64_t>> exclusive_siblings(db::Connection& conn, std::int64_t label_id);

// Success when the account's group is the user's; NotFound for an unknown group or one of another
// account; InvalidArgument "this group is managed by the provider" for a provider group.
[[nodiscard]] Status group_system(db::Connection& conn, std::int64_t account_id, std::int64_t group_id);

// The group's account when the group is the user's; the same failures as `group_system`.
[[nodiscard]] Result<std::int64_t> group_account_and_system(db::Connection& conn, std::int64_t group_id);

// Removes the label's memberships, refreshes each thread that carried it, then removes the label
// and marks the account's labels changed. An unknown label does nothing.
[[nodiscard]] Status delete_label_rows(WriteTx& tx, std::int64_t label_id);

}  // namespace labels

namespace outbox {

// 32 lower-case hexadecimal characters from SQLite's random source: a queued change's client id
// and undo token.
[[nodiscard]] Result<std::string> new_client_uuid(db::Connection& conn);

// Queues a label operation for the provider: a new pending change of kind label_create,
// label_rename, label_recolour or label_delete, no targets, due now.
[[nodiscard]] Status enqueue_label_op(WriteTx& tx, std::int64_t account_id, const LabelOp& op);

}  // namespace outbox
}  // namespace velmorant
