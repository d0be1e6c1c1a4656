// The catalogue change documents of queued label and folder changes (`pending_mutation.args`):
// a label operation tagged by `op` ({"op":"rename","label":12,"before":"Receipts"}) and the
// folder creation ({"folder":31}). SQL reads and rewrites `$.label`, `$.before` and `$.folder`
// in place, so they stay top-level members with these JSON types.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "velmorant/store/foundation/error.hpp"

namespace velmorant {

struct LabelOp {
  struct Create {
    std::int64_t label = 0;
    friend bool operator==(const Create&, const Create&) = default;
  };
  struct Rename {
    std::int64_t label = 0;
    std::string before;  // the name before the change
    friend bool operator==(const Rename&, const Rename&) = default;
  };
  struct Recolour {
    std::int64_t label = 0;
    std::string before;  // the colour name before the change
    friend bool operator==(const Recolour&, const Recolour&) = default;
  };
  struct Delete {
    std::int64_t label = 0;
    friend bool operator==(const Delete&, const Delete&) = default;
  };

  std::variant<Create, Rename, Recolour, Delete> op;

  // The label the operation is about.
  std::int64_t label() const;
  // The `pending_mutation.kind` it is queued under: label_create, label_rename, ...
  std::string_view row_kind() const;

  friend bool operator==(const LabelOp&, const LabelOp&) = default;
};

namespace labels {

// The label-operation document. Cannot fail.
std::string label_op_to_json(const LabelOp& op);
// Reads a label operation (object or array form); a failure is CoreError::Store
// "bad label operation: {}" around the reading error's text.
[[nodiscard]] Result<LabelOp> parse_label_op(std::string_view text);

}  // namespace labels

namespace outbox {

// The folder-creation document {"folder":<container id>}.
std::string folder_args_to_json(std::int64_t container_id);

}  // namespace outbox
}  // namespace velmorant
